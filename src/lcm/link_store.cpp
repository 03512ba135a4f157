#include "lcm/link_store.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include <fcntl.h>

#include "core/file_descriptor.h"
#include "core/file_utils.h"
#include "node/node_name.h"

namespace DSManager {
namespace {

const std::string staging_prefix = ".staging-";
constexpr const char* displaced_name = "previous";

/// The actions of "/sys/links", and "broker", whose log would be the broker's own.
constexpr std::string_view reserved_ids[] = {"rescan",      "start_all",    "install_repo",
                                             "install_url", "file_install", "broker"};

std::error_code syncTree(const fs::path& path) {
  if (!fs::is_directory(path)) {
    // An archive can hold a file that not even its owner may read.
    const auto file = drovan::FileDescriptor::open(path, O_RDONLY);
    return file ? file.sync() : std::error_code();
  }
  for (const auto& entry : fs::directory_iterator(path)) {
    if (const std::error_code error = syncTree(entry)) return error;
  }
  return drovan::file_utils::sync_directory(path);
}

}  // namespace

bool isValidLinkId(const std::string& id) {
  return drovan::is_valid_node_name(id) && std::ranges::count(reserved_ids, id) == 0;
}

StagingFolder::StagingFolder(const fs::path& store) : m_folder(store / (staging_prefix + DSUtil::UniqueName())) {}

// Unless the files reach the disk ahead of the new name, a power cut leaves empty ones and the old link is gone.
std::error_code StagingFolder::commit(const fs::path& prepared, const fs::path& target) {
  std::error_code error = syncTree(prepared);
  if (!error) error = exchange(prepared, target);
  // The link is in place, however that goes.
  if (!error) std::ignore = drovan::file_utils::sync_directory(target.parent_path());
  return error;
}

std::error_code StagingFolder::exchange(const fs::path& prepared, const fs::path& target) {
  if (::renameat2(AT_FDCWD, prepared.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};

  // Either there is nothing to replace, or the file system cannot swap in one step.
  const fs::path displaced = path() / displaced_name;
  std::error_code error;
  fs::rename(target, displaced, error);
  const bool replaces = !error;
  if (error && error != std::errc::no_such_file_or_directory) return error;
  fs::rename(prepared, target, error);
  if (error && replaces && std::rename(displaced.c_str(), target.c_str()) != 0) m_folder.release();
  return error;
}

bool StagingFolder::discardLeftover(const fs::path& folder) {
  if (!folder.filename().native().starts_with(staging_prefix)) return false;
  // A displaced folder may be the only copy of a link.
  std::error_code ignored;
  if (!fs::exists(folder / displaced_name, ignored)) fs::remove_all(folder, ignored);
  return true;
}

}  // namespace DSManager
