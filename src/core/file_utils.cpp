/*
 * Reads files whole, and writes them either directly or through a temporary file that is renamed
 * over the old one. The durable way has a fixed order: write the temporary file, sync it, rename
 * it, then sync the folder, so that the new name never leads to data still missing from the disk.
 * Reading and direct writing report failures by exception, the durable way by error code. A failed
 * durable write may leave its temporary file behind, which the next attempt removes.
 */
#include "core/file_utils.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/logging.h"
#include "core/network_thread.h"

namespace drovan::file_utils {
namespace {

namespace fs = std::filesystem;

mode_t creation_mode(perms permissions, mode_t usual) {
  return permissions == perms::none ? usual : static_cast<mode_t>(permissions);
}

/// The mode given at creation is cut by the umask, and ignored for a file that exists.
std::error_code set_permissions(const FileDescriptor& file, perms permissions) {
  if (permissions == perms::none || ::fchmod(file.get(), static_cast<mode_t>(permissions)) == 0) return {};
  return last_system_error();
}

std::error_code logged(broker_error step, const fs::path& path, std::error_code error) {
  SYLVAN_LOG(error, step, path, error, error.message());
  return error;
}

std::error_code write_temporary(const fs::path& path, std::string_view bytes, perms permissions) {
  // A leftover of an earlier attempt may be open to others, so it is never reused.
  ::unlink(path.c_str());
  FileDescriptor file = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_EXCL, creation_mode(permissions, 0666));
  if (!file) return broker_error::file_open_failed;
  // With a umask of 077, a requested 0644 is created as 0600; this step makes it 0644 while the
  // file is still empty.
  if (const auto error = set_permissions(file, permissions)) {
    ::unlink(path.c_str());
    return error;
  }
  if (const auto error = file.write_all(bytes)) return logged(broker_error::file_write_failed, path, error);
  if (const auto error = file.sync()) return logged(broker_error::file_sync_failed, path, error);
  // The sync has succeeded by now, so a failure to close is only logged and the rename still goes
  // ahead.
  if (const auto error = file.close()) logged(broker_error::file_close_failed, path, error);
  return {};
}

}  // namespace

std::string read_file(const fs::path& path) {
  SYLVAN_MAY_WAIT("file_utils::read_file");
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) throw exception(broker_error::file_not_found, path.string());
  if (!error && !fs::is_regular_file(status)) throw exception(broker_error::not_a_regular_file, path.string());

  const FileDescriptor file = FileDescriptor::open(path, O_RDONLY);
  if (!file) throw exception(broker_error::file_open_failed, path.string());
  std::string content;
  // The size is only a hint for the allocation. The loop goes on until read(2) returns 0, so a
  // file that reports size 0 or grows meanwhile is still read to its end.
  if (const auto size = fs::file_size(path, error); !error) content.reserve(size);
  std::array<char, 64 * 1024> block;
  while (const ssize_t count = TEMP_FAILURE_RETRY(::read(file.get(), block.data(), block.size()))) {
    if (count < 0) throw exception(broker_error::file_open_failed, path.string());
    content.append(block.data(), static_cast<std::size_t>(count));
  }
  return content;
}

void write_file(const fs::path& path, std::string_view bytes, perms permissions) {
  SYLVAN_MAY_WAIT("file_utils::write_file");
  FileDescriptor file = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_TRUNC, creation_mode(permissions, 0666));
  std::error_code error = file ? set_permissions(file, permissions) : last_system_error();
  if (!error) error = file.write_all(bytes);
  if (!error) error = file.close();
  if (error) throw exception(broker_error::internal_error, path.string() + ": " + error.message());
}

std::error_code write_file_sync(const fs::path& path, std::string_view bytes, perms permissions) {
  SYLVAN_MAY_WAIT("file_utils::write_file_sync");
  // c_str() ends at a zero byte: for "a\0b" the temporary name would shrink to "a", and the unlink
  // in write_temporary would delete that file.
  if (path.native().find('\0') != std::string::npos) return broker_error::file_open_failed;
  // Lies beside the target because rename(2) cannot move a file to another file system.
  const fs::path temporary = path.native() + ".new";
  if (const auto error = write_temporary(temporary, bytes, permissions)) return error;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::error_code error = last_system_error();
    SYLVAN_LOG(error, broker_error::file_rename_failed, temporary, path, error, error.message());
    return error;
  }
  // The rename changes the folder rather than the file, so it needs a sync of its own. An error
  // here comes after the new content has already taken the name.
  if (const auto error = sync_directory(path.parent_path())) return logged(broker_error::file_sync_failed, path, error);
  return {};
}

std::error_code sync_directory(const fs::path& folder) {
  SYLVAN_MAY_WAIT("file_utils::sync_directory");
  const FileDescriptor directory = FileDescriptor::open(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  if (!directory) return last_system_error();
  const std::error_code error = directory.sync();
  // Some file systems have no way to sync a folder.
  return error == std::errc::invalid_argument ? std::error_code() : error;
}

bool create_directory(const fs::path& path, perms permissions, std::error_code& error) {
  SYLVAN_MAY_WAIT("file_utils::create_directory");
  error.clear();
  if (::mkdir(path.c_str(), creation_mode(permissions, 0777)) != 0) {
    // Saved before is_directory runs, which may overwrite errno. If the path is a folder, that
    // call leaves `error` clear.
    const std::error_code failure = last_system_error();
    if (!fs::is_directory(path, error)) error = failure;
    return false;
  }
  // mkdir's mode is cut by the umask, so the exact one is set afterwards. If that fails, the
  // result is false with `error` set, although the folder now exists.
  if (permissions != perms::none) fs::permissions(path, permissions, error);
  return !error;
}

bool does_path_exists(const std::string& path) {
  SYLVAN_MAY_WAIT("file_utils::does_path_exists");
  const fs::path folder = fs::path(path).parent_path();
  // A bare name such as "a.txt" has an empty parent, which stands for the working directory and
  // needs no check.
  return !fs::is_directory(path) && (folder.empty() || fs::is_directory(folder));
}

}  // namespace drovan::file_utils
