#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace drovan {

/// The calling thread's `errno` as an error code.
std::error_code last_system_error();

/// Owns a POSIX file descriptor, or none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  ~FileDescriptor() { close(); }

  /// open(2) with O_CLOEXEC added. On failure the result is empty and `last_system_error()` tells why.
  static FileDescriptor open(const std::filesystem::path& path, int flags, unsigned mode = 0666);

  explicit operator bool() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  int release() { return std::exchange(descriptor_, -1); }

  /// Writes all of `bytes`, or says why some are missing.
  [[nodiscard]] std::error_code write_all(std::string_view bytes) const;

  /// Waits until what was written is on the disk.
  [[nodiscard]] std::error_code sync() const;

  std::error_code close();

 private:
  int descriptor_ = -1;
};

}  // namespace drovan
