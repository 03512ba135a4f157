/*
 * Rebuilds the redo state from the files in a folder and then goes on writing to the newest one.
 * Scanning reads just the first line of each file and fills a map keyed by file ID; the replay
 * then feeds the entries through a RedoTracker in ID order. The replay can drop files from that
 * shared map, so the check for gaps runs both before and after it. Gaps and damaged entries throw
 * unless automatic recovery is on, in which case files are removed or shortened with a warning.
 */
#include "qos/redo_recovery.h"

#include "core/error.h"
#include "core/logging.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

constexpr const char* component = "RedoLog";
constexpr auto inconsistent = redo_log_error::consistency_error;

[[noreturn]] void fail_on_cut_header() { throw exception(redo_log_error::invalid_header, "premature end of header"); }

// Removal is best effort: the error_code overload keeps a failed delete from throwing, so recovery
// goes on even if the file stays on disk.
void remove_with_warning(const fs::path& file, const char* text, const auto&... more) {
  SYLVAN_LOG(warning, inconsistent, text, file, more...);
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

void RedoLog::Recovery::run() {
  scan();
  if (files_.empty()) {
    SYLVAN_DEBUG(l3, component, "found no redo log(s)");
    return;
  }
  check_consistency();
  replay();
  if (files_.empty()) {
    SYLVAN_DEBUG(l3, component, "no more redo log(s)");
    return;
  }
  // A file dropped by the replay can leave a new gap. If 5 of 4, 5 and 6 was damaged, this pass
  // removes 4 as well and keeps 6.
  check_consistency();
  continue_writing();
}

void RedoLog::Recovery::report(const std::string& problem) const {
  if (!automatic_) throw exception(inconsistent, problem);
  SYLVAN_LOG(warning, inconsistent, problem);
}

void RedoLog::Recovery::scan() {
  for (const fs::directory_entry& entry : fs::directory_iterator(log_.folder_)) {
    if (entry.path().filename() == NODEPATH_FILE) continue;
    // A subfolder or other entry that is not a regular file ends recovery here, automatic or not.
    if (!entry.is_regular_file()) fail_on_cut_header();
    scan_file(entry.path());
  }
  // This has to wait until all headers are read, because it compares against the highest file ID.
  remove_unstarted_files();
}

void RedoLog::Recovery::scan_file(const fs::path& path) {
  SYLVAN_DEBUG(l3, component, "scanning", path);
  LineReader reader(path);
  const LineReader::Line line = reader.next().value_or(LineReader::Line());
  SYLVAN_DEBUG(l3, component, "header", line.text);
  // With the header cut short its ID cannot be read, so the number has to come from the file name.
  // Such a file stays out of files_, as there is nothing in it to replay.
  if (!line.complete && redo_format::is_start_of_header(line.text)) {
    const auto number = redo_format::parse_file_name(path.filename().native());
    if (!automatic_ || !number) fail_on_cut_header();
    unstarted_.emplace(*number, path);
    return;
  }

  const redo_format::Header header = redo_format::parse_header(line.text);
  // try_emplace leaves the first file in place when the ID is taken. The code does not choose
  // between the two: both go, and any gap this leaves is handled by check_consistency.
  if (const auto [first, inserted] = files_.try_emplace(header.file_id, MetaData{path, header}); !inserted) {
    report("duplicated file with ID " + std::to_string(header.file_id));
    remove_with_warning(path, "removing");
    remove_with_warning(first->second.path, "removing");
    files_.erase(first);
  }
  SYLVAN_DEBUG(l3, component, "scanned", path, header.file_id);
}

/// A crash during rotation leaves such a file after all others. Anywhere else it once held entries.
void RedoLog::Recovery::remove_unstarted_files() {
  for (const auto& [number, path] : unstarted_) {
    // With files 3 and 4 scanned, a cut file numbered 5 is deleted, while one numbered 4 or lower
    // throws.
    if (!files_.empty() && number <= files_.rbegin()->first) fail_on_cut_header();
    remove_with_warning(path, "incomplete header - deleting file");
  }
}

/// Keeps only the run of consecutive files that ends with the newest.
void RedoLog::Recovery::check_consistency() {
  SYLVAN_DEBUG(l3, component, "checking files for consistency", log_.node_path_);
  // IDs are unique keys, so the span equals the count exactly when none is missing: 3 to 6 expects
  // 4 files. The map must not be empty.
  const std::uint64_t expected = files_.rbegin()->first - files_.begin()->first + 1;
  if (expected == files_.size()) return;
  report("missing redo log(s) (expected " + std::to_string(expected) + " - found " + std::to_string(files_.size()) +
         ")");

  // Walks down from the newest ID to the first gap. With 2, 3, 5 and 6 it stops at 4, and 2 and 3
  // are removed.
  std::uint64_t missing = files_.rbegin()->first;
  while (files_.contains(missing)) --missing;
  SYLVAN_LOG(warning, inconsistent,
             "file with ID " + std::to_string(missing) + " not found - removing all previous files", log_.node_path_);
  // No test for end() is needed, since the newest ID lies above `missing` and stops the loop.
  for (auto file = files_.begin(); file->first < missing; file = files_.erase(file)) {
    remove_with_warning(file->second.path, "removing", log_.node_path_);
  }
}

void RedoLog::Recovery::replay() {
  bool follows_intact = false;
  for (auto file = files_.begin(); file != files_.end();) {
    // The tracker goes in as a copy, so when replay_file throws, intact_ still describes the last
    // file that replayed in full.
    try {
      // After a damaged file the next one starts afresh: its header and carry-over say all that came before.
      intact_ = replay_file(file->second, follows_intact ? intact_.tracker : RedoTracker());
      follows_intact = true;
      ++file;
    } catch (const exception& damage) {
      if (!automatic_) throw;
      remove_with_warning(file->second.path, "processing file failed - deleting file", damage.what());
      follows_intact = false;
      file = files_.erase(file);
    }
  }
}

RedoLog::Recovery::Replayed RedoLog::Recovery::replay_file(MetaData& file, RedoTracker tracker) {
  SYLVAN_DEBUG(l3, component, "processing", file.header.file_id, file.path);
  Replayed state{std::move(tracker)};
  state.tracker.enter_file(file.header);

  LineReader reader(file.path);
  // Skips the header, which scan_file has already parsed.
  reader.next();
  while (true) {
    const auto line = reader.next();
    if (!line) break;
    if (!line->complete && automatic_ && &file == &log_.current()) {
      SYLVAN_LOG(warning, inconsistent, "incomplete last entry - truncating file", file.path);
      // The cut goes where the fragment starts: with an offset of 120 and 20 bytes of text, 100
      // bytes remain.
      fs::resize_file(file.path, reader.offset() - line->text.size());
      break;
    }
    process_entry(redo_format::parse_entry(line->text), file, state);
    state.lacks_line_feed = !line->complete;
    ++file.entries;
  }
  file.last_val_id = state.tracker.max_val_id();
  SYLVAN_DEBUG(l1, component, "processed", file.header.file_id, file.path, file.entries, state.tracker.last_sub_id(),
               file.last_val_id);
  return state;
}

void RedoLog::Recovery::process_entry(const redo_format::EntryLine& line, const MetaData& file, Replayed& state) const {
  const auto track = [&](const RedoEntry& entry) {
    // The check comes first because it throws without touching the tracker, and apply relies on
    // it.
    state.tracker.check(entry, file.header);
    state.tracker.apply(entry);
    if (entry.get_type() == RedoEntry::Type::subscribe) state.named.insert(entry.get_sub_id());
  };
  const std::string text = log_.plain_text(line);
  switch (line.type) {
    case RedoEntry::Type::subscribe:
      return track(RedoSubscribe::from_str(text, line.format));
    case RedoEntry::Type::unsubscribe:
      return track(RedoUnsubscribe::from_str(text, line.format));
    case RedoEntry::Type::value:
      return track(RedoValue::from_str(text, line.format));
    case RedoEntry::Type::commit:
      return track(RedoCommit::from_str(text, line.format));
  }
}

void RedoLog::Recovery::continue_writing() {
  MetaData& file = log_.current();
  SYLVAN_DEBUG(l3, component, "continue writing", file.header.file_id, file.entries);
  SYLVAN_DEBUG(l3, component, "using redo log", log_.node_path_, file.path);
  // Only the tracker is moved out; `named` and `lacks_line_feed` are still read below.
  log_.tracker_ = std::move(intact_.tracker);

  // A carry-over that a crash cut short is finished, or its subscriptions would go with the older files.
  std::string missing = intact_.lacks_line_feed ? "\n" : "";
  for (const auto& [sub_id, subscription] : log_.tracker_.subscriptions()) {
    if (intact_.named.contains(sub_id)) continue;
    log_.append_line(missing, subscription);
    ++file.entries;
  }
  log_.writer_ = std::make_unique<LineWriter>(file.path, LineWriter::Mode::append);
  log_.writer_->append(missing, true);
  log_.cleanup();
}

}  // namespace drovan
