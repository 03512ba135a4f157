#include <algorithm>
#include <array>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_descriptor.h"
#include "lcm/global.h"
#include "lcm/zip_helper.h"

namespace zip_helper {
namespace {

namespace fs = std::filesystem;

constexpr auto creation_failed = orn::lcm::lcm_error::archive_creation_failed;

template <class... Details>
bool fail(const Details&... details) {
  SYLVAN_LOG(error, creation_failed, details...);
  return false;
}

zip_fileinfo describe(const fs::path& file, const std::string& listed) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) SYLVAN_LOG(warning, creation_failed, "filetime", listed);
  std::tm time{};
  ::localtime_r(&status.st_mtime, &time);
  zip_fileinfo info{};
  info.tmz_date.tm_sec = time.tm_sec;
  info.tmz_date.tm_min = time.tm_min;
  info.tmz_date.tm_hour = time.tm_hour;
  info.tmz_date.tm_mday = time.tm_mday;
  info.tmz_date.tm_mon = time.tm_mon;
  info.tmz_date.tm_year = time.tm_year;
  return info;
}

bool write_content(zipFile zip, const drovan::FileDescriptor& in, const std::string& listed) {
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail("read", listed);
    const int code = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(count));
    if (code < 0) return fail("zipWriteInFileInZip", code, listed);
    if (count == 0) return true;
  }
}

bool skip_vanished(const std::string& listed) {
  // A live folder changes while it is packed: the temporary of a crash-safe write is renamed over its target. What
  // went before it was opened is no part of the folder any more; what went after, the open file still holds.
  SYLVAN_DEBUG(l1, "ZipHelper", "gone meanwhile", listed);
  return true;
}

std::error_code not_a_file(const fs::file_status& status) {
  return make_error_code(fs::is_directory(status) ? std::errc::is_a_directory : std::errc::not_supported);
}

/// After a failure the entry may be open; closing the archive closes it too.
///
/// Only a regular file is opened: opening a FIFO would wait for a writer, and opening a device may act on it. One
/// that takes the place of a checked file before it is opened is caught by the check of the open file.
bool add_entry(zipFile zip, const fs::path& base, const std::string& listed) {
  SYLVAN_DEBUG(l1, "ZipHelper", "adding", listed);
  const fs::path file = base / fs::path(listed).relative_path();
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (error == std::errc::no_such_file_or_directory) return skip_vanished(listed);
  if (!error && !fs::is_regular_file(status)) error = not_a_file(status);
  if (error) return fail("file_size", error.message());

  const auto in = drovan::FileDescriptor::open(file, O_RDONLY | O_NONBLOCK);
  if (!in && errno == ENOENT) return skip_vanished(listed);
  if (!in) return fail("open", listed);
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return fail("file_size", drovan::last_system_error().message());
  if (!S_ISREG(opened.st_mode)) return fail("file_size", make_error_code(std::errc::not_supported).message());
  const auto size = static_cast<std::uintmax_t>(opened.st_size);
  const zip_fileinfo info = describe(file, listed);
  SYLVAN_DEBUG(l1, "ZipHelper", "size", file.filename(), size);

  const std::string name = listed.substr(std::min(listed.find_first_not_of("/\\"), listed.size()));
  const bool zip64 = size >= 0xffffffff;
  int code = zipOpenNewFileInZip3_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, zip64);
  if (code != ZIP_OK) return fail("zipOpenNewFileInZip3_64", code, listed);
  if (!write_content(zip, in, listed)) return false;
  code = zipCloseFileInZip(zip);
  return code == ZIP_OK || fail("zipCloseFileInZip", code, listed);
}

int close_archive(zipFile zip) { return zipClose(zip, nullptr); }

}  // namespace

bool create(const std::string& archive, const std::list<fs::path>& files, const fs::path& base) {
  std::unique_ptr<void, int (*)(zipFile)> zip(zipOpen64(archive.c_str(), APPEND_STATUS_CREATE), close_archive);
  if (!zip) return fail("zipOpen64", archive);
  FilesystemRemoveGuard unfinished(archive);
  SYLVAN_DEBUG(l1, "ZipHelper", "creating", archive);
  for (const fs::path& file : files) {
    if (!add_entry(zip.get(), base, file.string())) return false;
  }
  if (const int code = close_archive(zip.release()); code != ZIP_OK) return fail("zipClose", code, archive);
  unfinished.release();
  return true;
}

}  // namespace zip_helper
