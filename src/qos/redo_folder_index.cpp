/*
 * Answers from memory which nodes have a redo log, using folder ids listed from disk and node
 * paths read from the name files. Listing and name reading happen lazily inside the queries, while
 * add puts in single nodes directly. Both sets and both flags are shared under one mutex, which
 * the private readers expect their caller to hold.
 */
#include "qos/redo_folder_index.h"

#include <filesystem>

#include "core/error.h"
#include "core/system.h"
#include "qos/open_files.h"
#include "qos/redo_log.h"

namespace drovan {
namespace {

const NodePath& address() {
  static const NodePath path("/@redo");
  return path;
}

}  // namespace

// Lookup and registration happen under one lock; otherwise two threads could both find no index
// and each add one.
std::shared_ptr<RedoFolderIndex> RedoFolderIndex::of(ISystem& system) {
  static std::mutex creation;
  const std::lock_guard lock(creation);
  auto index = system.get_actor_as<RedoFolderIndex>(address());
  if (!index) {
    index = std::make_shared<RedoFolderIndex>(system);
    system.add_actor({index});
  }
  return index;
}

RedoFolderIndex::RedoFolderIndex(ISystem& system) : Actor(system) {
  OpenFiles::set_limit(system.get_configuration().redo_log_settings.max_open_files);
}

const NodePath& RedoFolderIndex::get_path() const { return address(); }

bool RedoFolderIndex::may_have_log(const NodePath& node_path) {
  const std::lock_guard lock(mutex_);
  listed_ = listed_ || list_folder();
  return !listed_ || folder_ids_.contains(RedoLog::folder_id(node_path));
}

void RedoFolderIndex::add(const NodePath& node_path) {
  const std::lock_guard lock(mutex_);
  folder_ids_.insert(RedoLog::folder_id(node_path));
  node_paths_.insert(node_path.to_string());
}

// For base /a the exact path is looked up first, then the sorted range starting with /a/, so /a/b
// is found and /ab is not.
std::vector<NodePath> RedoFolderIndex::logged_below(const NodePath& base) {
  const std::lock_guard lock(mutex_);
  listed_ = listed_ || list_folder();
  if (listed_ && !paths_read_) read_node_paths();
  std::vector<NodePath> paths;
  std::string prefix = base.to_string();
  if (node_paths_.contains(prefix)) paths.emplace_back(prefix);
  if (!prefix.ends_with('/')) prefix += '/';
  for (auto path = node_paths_.lower_bound(prefix); path != node_paths_.end() && path->starts_with(prefix); ++path) {
    paths.emplace_back(*path);
  }
  return paths;
}

// A folder names no node when its name file is missing, unreadable, or left half written by a power cut.
void RedoFolderIndex::read_node_paths() {
  // Set before the loop, so a name file that fails is not retried by later calls.
  paths_read_ = true;
  const std::filesystem::path folder(system().get_configuration().redo_log_settings.path);
  for (const std::uint64_t id : folder_ids_) {
    try {
      std::string path = RedoLog::owner_of(folder / std::to_string(id));
      if (!path.empty() && RedoLog::folder_id(path) == id) node_paths_.insert(std::move(path));
    } catch (...) {
      handle_exception();
    }
  }
}

bool RedoFolderIndex::list_folder() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::path(system().get_configuration().redo_log_settings.path) / ".";
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::end(entry); entry.increment(error)) {
    if (const auto id = redo_format::parse_file_name(entry->path().filename().native())) folder_ids_.insert(*id);
  }
  // A missing folder counts as listed, with no logs yet; any other error leaves the flag unset,
  // and the next query lists again.
  return !error || error == std::errc::no_such_file_or_directory;
}

}  // namespace drovan
