/*
 * Wraps the POSIX calls behind FileDescriptor and turns their failures into error codes taken from
 * errno. Calls interrupted by a signal are repeated, except for close. The object owns its
 * descriptor until close or release, and a negative number stands for none.
 */
#include "core/file_descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/network_thread.h"

namespace drovan {

std::error_code last_system_error() { return {errno, std::generic_category()}; }

FileDescriptor FileDescriptor::open(const std::filesystem::path& path, int flags, unsigned mode) {
  SYLVAN_MAY_WAIT("Opening a file");
  // The system would stop at a zero byte and open another file than the one named.
  if (path.native().find('\0') != std::string::npos) {
    errno = EINVAL;
    return {};
  }
  return FileDescriptor(TEMP_FAILURE_RETRY(::open(path.c_str(), flags | O_CLOEXEC, mode)));
}

std::error_code FileDescriptor::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    // write(2) may accept fewer bytes than offered: if it takes 3 of 10, the next turn offers the
    // other 7.
    const ssize_t written = TEMP_FAILURE_RETRY(::write(descriptor_, bytes.data(), bytes.size()));
    if (written < 0) return last_system_error();
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code FileDescriptor::sync() const {
  SYLVAN_MAY_WAIT("Syncing a file");
  return TEMP_FAILURE_RETRY(::fsync(descriptor_)) == 0 ? std::error_code() : last_system_error();
}

std::error_code FileDescriptor::close() {
  // release() empties the object before the system call, so a failed close is not tried again by
  // the destructor.
  return !*this || ::close(release()) == 0 ? std::error_code() : last_system_error();
}

}  // namespace drovan
