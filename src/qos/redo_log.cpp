/*
 * Stores a node's subscribe, unsubscribe, value and commit entries in numbered files and reads the
 * values back for each subscriber. A write opens or changes the file if needed, checks the entry
 * against the tracker, appends the line and then updates the tracker. Each new file starts with a
 * header and the active subscriptions, so older files can be deleted once their values are
 * confirmed or a bound forces it. Fetches walk the same files from a cursor kept per subscription.
 * The writer must belong to the last file in the map, which removal never touches.
 */
#include "qos/redo_log.h"

#include <algorithm>

#include <unistd.h>

#include "core/error.h"
#include "core/file_utils.h"
#include "core/limits.h"
#include "core/logging.h"
#include "qos/redo_recovery.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

constexpr const char* component = "RedoLog";
constexpr auto folder_permissions = static_cast<fs::perms>(0750);
constexpr auto node_path_permissions = static_cast<fs::perms>(0640);

// Errors are ignored because the callers are already passing on the failure that made the file
// useless.
void discard(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

RedoLog::RedoLog(NodePath node_path, RedoLogSettings settings, const SimpleEncrypt& encrypt,
                 std::shared_ptr<const Key> key, bool strict_tracking)
    : node_path_(std::move(node_path)),
      settings_(std::move(settings)),
      encrypt_(encrypt),
      key_(std::move(key)),
      strict_tracking_(strict_tracking),
      folder_(fs::path(settings_.path) / std::to_string(folder_id(node_path_))),
      disk_floor_(DiskFloor::of(settings_)) {
  const fs::file_status status = fs::status(folder_);
  if (!fs::exists(status)) {
    SYLVAN_DEBUG(l3, component, "construction - deferring creation til first write", node_path_, folder_);
    return;
  }
  SYLVAN_DEBUG(l3, component, "construction", node_path_, folder_);
  if (!fs::is_directory(status)) {
    throw exception(redo_log_error::path_error,
                    folder_.string() + " needs to be a directory - " + std::error_code().message());
  }
  // Called for its throw alone: a folder without a name is still recovered, and the next opened
  // file gives it one.
  folder_names_this_node();
  Recovery(*this).run();
}

std::uint64_t RedoLog::folder_id(const NodePath& node_path) { return node_path.get_hash(); }

IRedoLog::SubscriberInfo RedoLog::get_subscriber_info() const {
  SubscriberInfo info{tracker_.last_sub_id(), tracker_.max_val_id(), {}};
  for (const auto& [sub_id, subscription] : tracker_.subscriptions()) {
    info.subscribers.push_back({sub_id, subscription.get_link_path(), subscription.get_last_commit_id()});
  }
  return info;
}

void RedoLog::append_line(std::string& out, const RedoEntry& entry) const {
  SYLVAN_DEBUG(l3, component, "writing", node_path_, folder_, entry.get_type());
  // One flag picks both the text and the stored format, so plain_text can tell which lines to
  // decrypt. Subscriptions, commits and unsubscribes stay readable without the key.
  const bool encrypted = settings_.write_encrypted_values && entry.get_type() == RedoEntry::Type::value;
  const std::string data = encrypted ? encrypt_.encrypt(bytes_of(entry.to_str()), key_) : entry.to_str();
  redo_format::append_entry(
      out, {entry.get_type(), encrypted ? RedoEntry::DataFormat::encrypted : RedoEntry::DataFormat::plain, data});
}

std::string RedoLog::plain_text(const redo_format::EntryLine& line) const {
  if (line.format == RedoEntry::DataFormat::plain) return std::string(line.data);
  const auto plain = encrypt_.decrypt(line.data, key_);
  return {plain.begin(), plain.end()};
}

// Writing

bool RedoLog::write(const RedoEntry& entry) {
  if (!writer_) {
    open_file(1);
  } else if (current_file_is_full()) {
    cycle();
  }
  const bool consistent = subscription_tracking(entry);
  if (!consistent && strict_tracking_) {
    refusal_ = redo_log_error::consistency_error;
    return false;
  }
  if (!write_internal(entry)) return false;
  // The tracker follows the file, so a failed write leaves it as it was. An inconsistent entry
  // that was written under lax tracking does not reach it either.
  if (consistent) tracker_.apply(entry);
  if (entry.get_type() == RedoEntry::Type::unsubscribe) cursors_.erase(entry.get_sub_id());
  return true;
}

bool RedoLog::subscription_tracking(const RedoEntry& entry) {
  try {
    tracker_.check(entry, current().header);
    return true;
  } catch (const exception& failure) {
    SYLVAN_LOG(error, failure.code(), failure.detail(), node_path_, folder_);
    return false;
  }
}

bool RedoLog::write_internal(const RedoEntry& entry) {
  try {
    std::string line;
    append_line(line, entry);
    // make_room may start a new file and replace the writer, so the append and the entry count
    // must come after it. A standard exception from it is caught below and refuses the entry as a
    // write error.
    if (!disk_floor_->take(line.size()) && !make_room(line.size())) {
      SYLVAN_LOG(error, redo_log_error::insufficient_space, "not written: the disk is at its floor", node_path_,
                 disk_floor_->bound_name(), disk_floor_->available_bytes(), disk_floor_->floor_bytes());
      refusal_ = redo_log_error::insufficient_space;
      return false;
    }
    writer_->append(line, settings_.flush_after_write);
    ++current().entries;
    return true;
  } catch (const std::exception& failure) {
    SYLVAN_LOG(error, redo_log_error::write_error, failure.what());
    refusal_ = redo_log_error::write_error;
    return false;
  }
}

bool RedoLog::current_file_is_full() {
  // Zero means no bound. Carried-over subscriptions count as entries: with a bound of 100 and 10
  // subscriptions, a new file takes 90 more.
  if (settings_.max_entries_per_file != 0 && current().entries >= settings_.max_entries_per_file) {
    SYLVAN_DEBUG(l3, component, "cycling redo log - maximum entries reached", current().entries);
    return true;
  }
  // A file of at most a quarter of the log's bound lets clean-up hold the log to its bound, file by file.
  const std::uint64_t max_bytes =
      std::min(bound_of_setting(settings_.max_size_per_file_bytes), bound_of_setting(settings_.max_bytes_per_log / 4));
  // The size is tested before the append, so a file can pass its bound by the last line written.
  // With 64 MB per file and 80 MB per log the quarter, 20 MB, decides.
  if (max_bytes != SIZE_MAX && writer_->size() >= max_bytes) {
    SYLVAN_DEBUG(l3, component, "cycling redo log - maximum size reached", writer_->size());
    return true;
  }
  return false;
}

void RedoLog::cycle() {
  try {
    writer_->flush();
    // Recorded before open_file, whose clean-up already treats this file as closed and compares
    // these numbers.
    current().last_val_id = tracker_.max_val_id();
    current().bytes = writer_->size();
    open_file(current().header.file_id + 1);
  } catch (...) {
    // The disk may be full of this log's own confirmed files, and only a new file would get them removed.
    remove_processed_logs();
    throw;
  }
}

/// The current file stays current until the new one holds its header and every active subscription.
void RedoLog::open_file(std::uint64_t file_id) {
  const fs::path path = folder_ / std::to_string(file_id);
  SYLVAN_DEBUG(l3, component, "using redo log", node_path_, path);
  claim_folder();

  std::string opening;
  // The highest id so far goes into the header, so it survives when the older files that held it
  // are removed.
  redo_format::append_header(opening, file_id, tracker_.max_val_id());
  for (const auto& [sub_id, subscription] : tracker_.subscriptions()) append_line(opening, subscription);

  auto writer = std::make_unique<LineWriter>(path, LineWriter::Mode::create);
  try {
    writer->append(opening, true);
  } catch (const std::exception& failure) {
    SYLVAN_LOG(error, redo_log_error::write_error, failure.what());
    discard(path);
    throw exception(redo_log_error::write_error, "writing subscription carry-over failed");
  }
  files_[file_id] = {.path = path,
                     .header = {.file_id = file_id, .max_val_id = tracker_.max_val_id()},
                     .entries = tracker_.subscriptions().size()};
  writer_ = std::move(writer);
  // Runs last, because it spares the last file in the map, which must by now be the new one.
  cleanup();
}

void RedoLog::claim_folder() const {
  if (!fs::exists(folder_)) {
    SYLVAN_DEBUG(l3, component, "creating redo log folder", node_path_, folder_);
    if (std::error_code error; !file_utils::create_directory(folder_, folder_permissions, error) && error) {
      // The cause goes with it, for the subscriber that is refused.
      try {
        // throw_with_nested attaches the exception being handled, so the error code has to be
        // thrown and caught first.
        throw std::system_error(error);
      } catch (const std::system_error&) {
        std::throw_with_nested(exception(redo_log_error::path_error,
                                         "could not create directory '" + folder_.string() + "' - " + error.message()));
      }
    }
  }
  if (folder_names_this_node()) return;
  try {
    file_utils::write_file(folder_ / NODEPATH_FILE, node_path_.to_string(), node_path_permissions);
  } catch (...) {
    // Half a path would name another node.
    discard(folder_ / NODEPATH_FILE);
    throw;
  }
}

/// False when the folder names no node. Throws when it names another: peers choose paths, and hashes can collide.
bool RedoLog::folder_names_this_node() const {
  const std::string owner = owner_of(folder_);
  if (owner.empty()) return false;
  if (owner != node_path_.to_string()) {
    throw exception(redo_log_error::path_error, folder_.string() + " belongs to " + owner);
  }
  return true;
}

void RedoLog::require_writable(const fs::path& folder) {
  // A name that is no log's: the folder's own listing skips it.
  const fs::path probe = folder / (".probe-" + std::to_string(::getpid()));
  std::error_code error;
  file_utils::create_directory(probe, folder_permissions, error);
  if (error && error != std::errc::file_exists) {
    throw exception(redo_log_error::path_error, "redo_log folder '" + fs::absolute(folder).string() +
                                                    "' cannot be written - " + error.message() +
                                                    ": `redo_log.path` must name a folder that the broker can write");
  }
  fs::remove(probe, error);
}

std::string RedoLog::owner_of(const fs::path& folder) {
  const fs::path file = folder / NODEPATH_FILE;
  std::string owner = fs::exists(file) ? file_utils::read_file(file) : std::string();
  // Zeros are what a power cut can leave of a file that had not reached the disk.
  if (owner.find_first_not_of('\0') == std::string::npos) owner.clear();
  return owner;
}

// Clean-up

void RedoLog::cleanup() {
  // Files go in order of cost: confirmed ones first, then at most one for the file count or the
  // disk, then as many as the log's byte bound requires. The last loop ends on a failed removal,
  // which would otherwise repeat forever.
  remove_processed_logs();
  if (!check_file_count()) {
    remove_oldest_log(redo_log_error::log_bound_reached, "max_files_per_log");
  } else if (!check_disk_space()) {
    remove_oldest_log(redo_log_error::insufficient_space, disk_floor_->bound_name());
  }
  while (files_.size() > 1 && exceeds_log_bound() &&
         remove_oldest_log(redo_log_error::log_bound_reached, "max_bytes_per_log")) {
  }
}

// What a write needs above the floor comes first from this log's confirmed files, then from its oldest.
bool RedoLog::make_room(std::uint64_t bytes) {
  remove_processed_logs();
  // Each pass asks for the space again and gives up one file if refused. With a single file
  // holding values, the log is cycled once, which makes that file the older one and thus
  // removable; the flag prevents a second new file.
  for (bool cycled = false;;) {
    if (disk_floor_->take(bytes, true)) return true;
    if (files_.size() >= 2) {
      if (!remove_oldest_log(redo_log_error::insufficient_space, disk_floor_->bound_name())) return false;
    } else if (!cycled && current().entries > tracker_.subscriptions().size()) {
      // The current file alone holds values: a new one, with only the subscriptions, lets it go.
      cycle();
      cycled = true;
    } else {
      return false;
    }
  }
}

bool RedoLog::exceeds_log_bound() {
  if (settings_.max_bytes_per_log == 0) return false;
  // The current file counts as full: it may grow to a quarter of the bound before the next clean-up.
  std::uint64_t bytes = std::max(writer_ ? writer_->size() : 0, settings_.max_bytes_per_log / 4);
  for (auto& [file_id, file] : files_) {
    if (file_id == files_.rbegin()->first) break;
    if (file.bytes == 0) {
      std::error_code error;
      file.bytes = fs::file_size(file.path, error);
      // On error file_size returns the largest value, which would wreck the sum; 0 counts the file
      // as empty and asks again next time.
      if (error) file.bytes = 0;
    }
    bytes += file.bytes;
  }
  if (bytes <= settings_.max_bytes_per_log) return false;
  SYLVAN_LOG(warning, redo_log_error::log_bound_reached, "the log holds more than max_bytes_per_log", node_path_, bytes,
             settings_.max_bytes_per_log);
  return true;
}

void RedoLog::remove_processed_logs() {
  if (!tracker_.subscriptions().empty()) SYLVAN_DEBUG(l3, component, "checking for files to clean up");
  const std::uint64_t confirmed = tracker_.get_min_commit_id();
  if (confirmed == 0) {
    SYLVAN_DEBUG(l3, component, "nothing to clean up", node_path_);
    return;
  }
  SYLVAN_DEBUG(l3, component, "cleaning up until commit ID", node_path_, confirmed);
  // The file that holds the newest value stays: the next new subscriber is promised that value.
  std::uint64_t removable = std::min(confirmed, tracker_.max_val_id() - 1);
  // Retention can only lower the limit. With 50 confirmed and 50 the newest value, files ending at
  // 49 or below may go; a retention of 30 reduces that to 30.
  if (retention_) removable = std::min(removable, retention_());
  const auto newest = std::prev(files_.end());
  for (auto it = files_.begin(); it != newest && it->second.last_val_id <= removable;) {
    const MetaData& file = it->second;
    SYLVAN_DEBUG(l3, component, "removing", node_path_, file.path, file.last_val_id);
    std::error_code error;
    fs::remove(file.path, error);
    if (error) {
      SYLVAN_LOG(error, redo_log_error::cleanup_error, "could not remove redo log", node_path_, file.path,
                 error.message());
    }
    // A file that could not be removed stays in the map, so the next clean-up tries it again while
    // this one moves on.
    it = error ? std::next(it) : files_.erase(it);
  }
  SYLVAN_DEBUG(l3, component, "cleanup done", node_path_);
}

bool RedoLog::remove_oldest_log(redo_log_error code, const char* bound) {
  if (files_.size() < 2) {
    SYLVAN_LOG(warning, code, "cannot remove oldest redo log - only the current one exists", bound);
    return false;
  }
  const auto& [file_id, file] = *files_.begin();
  SYLVAN_LOG(warning, code, "removing oldest redo log", bound, file_id, file.path, file.last_val_id);
  std::error_code error;
  fs::remove(file.path, error);
  if (error) {
    SYLVAN_LOG(error, redo_log_error::cleanup_error, "could not remove oldest redo log", file.path, error.message());
    return false;
  }
  // Comes last, since file_id and file refer into this map element.
  files_.erase(files_.begin());
  return true;
}

bool RedoLog::check_file_count() const {
  // Counts by number, not by files present: with a bound of 5, files 3 to 7 differ by 4 and pass,
  // while 3 to 8 differ by 5 and do not.
  return settings_.max_files_per_log == 0 ||
         files_.rbegin()->first - files_.begin()->first < settings_.max_files_per_log;
}

bool RedoLog::check_disk_space() const {
  if (disk_floor_->take(0, true)) return true;
  SYLVAN_LOG(warning, redo_log_error::insufficient_space, "available (MB)", disk_floor_->available_bytes() >> 20,
             "floor (MB)", disk_floor_->floor_bytes() >> 20, disk_floor_->bound_name());
  return false;
}

// Fetching

bool RedoLog::fetch(std::uint64_t sub_id, std::uint64_t from, std::uint64_t count, std::vector<QueuedValue>& values) {
  SYLVAN_DEBUG(l3, component, "fetch", node_path_, sub_id, from, count);
  values.clear();
  if (!tracker_.subscriptions().contains(sub_id)) {
    SYLVAN_DEBUG(l3, component, "fetch - unknown subscription", node_path_, sub_id);
    return false;
  }
  if (from > tracker_.max_val_id()) {
    SYLVAN_DEBUG(l3, component, "fetch - no values available yet", node_path_, sub_id, tracker_.max_val_id());
    return false;
  }

  // The work is done on a copy that is stored back after the loop, so a read that throws leaves
  // the old position for the next try.
  Cursor cursor = seek(cursors_[sub_id], from);
  for (auto it = files_.lower_bound(cursor.file_id); it != files_.end() && values.size() < count; ++it) {
    const MetaData& file = it->second;
    SYLVAN_DEBUG(l3, component, "fetching", node_path_, file.path);
    // The offset belongs to the file just left; the next value id carries over.
    if (it->first != cursor.file_id) cursor = {it->first, 0, cursor.next_val_id};
    // Lines may still sit in the writer's buffer, where the reader, which opens the path itself,
    // would miss them.
    if (&file == &current()) writer_->flush();
    if (fs::exists(file.path)) read_values(file, cursor, count, values);
    SYLVAN_DEBUG(l3, component, "fetched", node_path_, file.path, values.size());
  }
  cursors_[sub_id] = cursor;
  SYLVAN_DEBUG(l3, component, "fetch finished", node_path_);
  return true;
}

RedoLog::Cursor RedoLog::seek(const Cursor& previous, std::uint64_t from) const {
  // If the last fetch ended before id 21, a fetch from 21 or later goes on there, and one from 10
  // starts over with the oldest file.
  const Cursor start = from >= previous.next_val_id ? previous : Cursor();
  const auto newest = std::prev(files_.end());
  auto file = files_.lower_bound(start.file_id);
  while (file != newest && file->second.last_val_id < from) ++file;
  // If clean-up removed the cursor's file or the search moved past it, the old offset means
  // nothing and reading starts at the top.
  return {file->first, file->first == start.file_id ? start.offset : 0, from};
}

void RedoLog::read_values(const MetaData& file, Cursor& cursor, std::uint64_t count, std::vector<QueuedValue>& values) {
  LineReader reader(file.path, cursor.offset);
  // At offset 0 stands the header line, which parse_entry would reject.
  if (cursor.offset == 0) reader.next();
  while (values.size() < count) {
    const auto line = reader.next();
    if (!line) break;
    const redo_format::EntryLine stored = redo_format::parse_entry(line->text);
    if (stored.type != RedoEntry::Type::value) continue;
    const RedoValue entry = RedoValue::from_str(plain_text(stored), stored.format);
    if (entry.get_val_id() < cursor.next_val_id) continue;
    cursor.next_val_id = entry.get_val_id() + 1;
    values.push_back(entry.get_value());
  }
  // Points just behind the last line read, so the next fetch begins with the line after it.
  cursor.offset = reader.offset();
}

}  // namespace drovan
