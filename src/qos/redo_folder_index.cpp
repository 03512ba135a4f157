#include "qos/redo_folder_index.h"

#include <filesystem>

#include "core/system.h"
#include "qos/redo_log.h"

namespace drovan {
namespace {

const NodePath& address() {
  static const NodePath path("/@redo");
  return path;
}

}  // namespace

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

const NodePath& RedoFolderIndex::get_path() const { return address(); }

bool RedoFolderIndex::may_have_log(const NodePath& node_path) {
  const std::lock_guard lock(mutex_);
  listed_ = listed_ || list_folder();
  return !listed_ || folder_ids_.contains(RedoLog::folder_id(node_path));
}

void RedoFolderIndex::add(const NodePath& node_path) {
  const std::lock_guard lock(mutex_);
  folder_ids_.insert(RedoLog::folder_id(node_path));
}

bool RedoFolderIndex::list_folder() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::path(system().get_configuration().redo_log_settings.path) / ".";
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::end(entry); entry.increment(error)) {
    if (const auto id = redo_format::parse_file_name(entry->path().filename().native())) folder_ids_.insert(*id);
  }
  return !error || error == std::errc::no_such_file_or_directory;
}

}  // namespace drovan
