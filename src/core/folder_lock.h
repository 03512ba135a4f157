#pragma once

#include <filesystem>
#include <optional>

#include "core/file_descriptor.h"

namespace drovan {

/// An exclusive lock on a folder, held until the object goes, so that two programs never work in one folder. It
/// creates no file: the lock is the kernel's, on the folder itself, and it goes with the process.
class FolderLock {
 public:
  /// Nothing if another process holds the lock or the folder cannot be opened; `last_system_error()` tells which.
  static std::optional<FolderLock> take(const std::filesystem::path& folder);

 private:
  explicit FolderLock(FileDescriptor folder) : folder_(std::move(folder)) {}

  FileDescriptor folder_;
};

}  // namespace drovan
