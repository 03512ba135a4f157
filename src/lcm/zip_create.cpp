#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <memory>

#include <minizip/zip.h>
#include <sys/stat.h>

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

bool write_content(zipFile zip, std::ifstream& in, const std::string& listed) {
  in.seekg(0);
  std::array<char, 16384> buffer{};
  while (in) {
    if (!in.read(buffer.data(), buffer.size()) && !in.eof()) return fail("read", listed);
    const int code = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(in.gcount()));
    if (code < 0) return fail("zipWriteInFileInZip", code, listed);
  }
  return true;
}

/// After a failure the entry may be open; closing the archive closes it too.
bool add_entry(zipFile zip, const fs::path& base, const std::string& listed) {
  SYLVAN_DEBUG(l1, "ZipHelper", "adding", listed);
  const fs::path file = base / fs::path(listed).relative_path();
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::error_code error;
  std::uintmax_t size = fs::file_size(file, error);
  if (error == std::errc::no_such_file_or_directory) {
    // A live folder changes while it is packed: the temporary of a crash-safe write is renamed over its target. What
    // went before it was opened is no part of the folder any more; what went after, the open stream still holds.
    if (!in) {
      SYLVAN_DEBUG(l1, "ZipHelper", "gone meanwhile", listed);
      return true;
    }
    size = static_cast<std::uintmax_t>(in.tellg());
  } else if (error) {
    return fail("file_size", error.message());
  }
  if (!in) return fail("open", listed);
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
