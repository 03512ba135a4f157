/*
 * Opens the folder and takes a non-blocking flock on it; the returned object keeps the descriptor
 * open, and with it the lock.
 */
#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

namespace drovan {

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& folder) {
  FileDescriptor descriptor = FileDescriptor::open(folder, O_RDONLY | O_DIRECTORY);
  if (!descriptor || ::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return FolderLock(std::move(descriptor));
}

}  // namespace drovan
