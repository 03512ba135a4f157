#include <algorithm>
#include <array>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <minizip/unzip.h>
#include <utime.h>

#include "core/file_descriptor.h"
#include "core/file_utils.h"
#include "lcm/global.h"
#include "lcm/zip_helper.h"

namespace zip_helper {
namespace {

namespace fs = std::filesystem;
using drovan::FileDescriptor;

constexpr auto extraction_failed = orn::lcm::lcm_error::archive_extraction_failed;

template <class... Details>
bool fail(const Details&... details) {
  SYLVAN_LOG(error, extraction_failed, details...);
  return false;
}

struct Entry {
  unz_file_info64 info{};
  std::string name;
  fs::path output;
};

bool is_safe_name(const std::string& name) {
  return name.find('\0') == name.npos && ("/" + name + "/").find("/../") == name.npos;
}

bool read_entry(unzFile reader, const fs::path& target, Entry& entry) {
  std::array<char, 256> name{};
  const int code = unzGetCurrentFileInfo64(reader, &entry.info, name.data(), name.size(), nullptr, 0, nullptr, 0);
  if (code != UNZ_OK) return fail("unzGetCurrentFileInfo", code);
  entry.name.assign(name.data(), std::min<std::size_t>(entry.info.size_filename, name.size()));
  if (entry.name.size() == name.size() || !is_safe_name(entry.name)) return fail(entry.name.c_str());
  // Appending an absolute path would replace the target.
  entry.output = target / fs::path(entry.name).relative_path();
  return true;
}

constexpr auto folder_mode = static_cast<fs::perms>(0750);

/// Creates the missing folders down to `folder`, each open to the broker's group for reading only.
void create_folders(const fs::path& folder, std::error_code& error) {
  error.clear();
  if (fs::is_directory(folder, error)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) create_folders(folder.parent_path(), error);
  if (!error) drovan::file_utils::create_directory(folder, folder_mode, error);
}

bool extract_directory(const Entry& entry) {
  SYLVAN_DEBUG(l1, "ZipHelper", "creating directory", entry.name);
  std::error_code error;
  drovan::file_utils::create_directory(entry.output, folder_mode, error);
  return !error || fail("creating directory", error.message(), entry.name);
}

FileDescriptor open_output(const Entry& entry) {
  const auto open = [&] { return FileDescriptor::open(entry.output, O_WRONLY | O_CREAT | O_TRUNC, 0640); };
  FileDescriptor file = open();
  if (const std::string folder = entry.name.substr(0, entry.name.rfind('/') + 1); !file && !folder.empty()) {
    SYLVAN_DEBUG(l1, "ZipHelper", "creating directories", folder);
    std::error_code error;
    create_folders(entry.output.parent_path(), error);
    if (error) {
      fail("creating directories", error.message(), folder);
      fail("error opening file", folder);
      return {};
    }
    file = open();
  }
  if (!file) fail("error opening file", entry.name);
  return file;
}

/// What may still be unpacked.
struct Budget {
  std::uint64_t bytes;
  std::uint64_t entries;
};

bool write_output(unzFile reader, const Entry& entry, Budget& left) {
  FileDescriptor file = open_output(entry);
  if (!file) return false;
  SYLVAN_DEBUG(l1, "ZipHelper", "extracting", entry.name);
  std::array<char, 8192> buffer{};
  while (const int count = unzReadCurrentFile(reader, buffer.data(), buffer.size())) {
    if (count < 0) return fail("unzReadCurrentFile", count, entry.name);
    if (static_cast<std::uint64_t>(count) > left.bytes) return fail("unpacked size limit", entry.name);
    left.bytes -= static_cast<std::uint64_t>(count);
    if (file.write_all({buffer.data(), static_cast<std::size_t>(count)})) return fail("error writing file", entry.name);
  }
  return !file.close() || fail("error writing file", entry.name);
}

void restore_time(const Entry& entry) {
  const tm_unz& date = entry.info.tmu_date;
  const auto year = static_cast<int>(date.tm_year);
  std::tm local{.tm_sec = static_cast<int>(date.tm_sec),
                .tm_min = static_cast<int>(date.tm_min),
                .tm_hour = static_cast<int>(date.tm_hour),
                .tm_mday = static_cast<int>(date.tm_mday),
                .tm_mon = static_cast<int>(date.tm_mon),
                .tm_year = year > 1900 ? year - 1900 : year,
                .tm_isdst = -1};
  const std::time_t time = std::mktime(&local);
  const utimbuf times{time, time};
  if (::utime(entry.output.c_str(), &times) != 0) SYLVAN_LOG(warning, extraction_failed, "change_file_date");
}

/// An unpacked file is never writable by the group, never open to others and never executable: the manager makes
/// the one program that it runs executable itself, so that no archive can leave code for other local users to change.
void restore_permissions(const Entry& entry) {
  constexpr auto allowed = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const auto stored = static_cast<fs::perms>(entry.info.external_fa >> 16) & fs::perms::all;
  fs::permissions(entry.output, (stored == fs::perms::none ? allowed : stored) & allowed);
}

/// After a failure the entry may be open; closing the reader closes it too.
bool extract_file(unzFile reader, const Entry& entry, Budget& left) {
  if (const int code = unzOpenCurrentFile(reader); code != UNZ_OK) return fail("unzOpenCurrentFile", code, entry.name);
  if (!write_output(reader, entry, left)) return false;
  // The checksum is compared only here, and only if the data had the announced length.
  const bool complete = unzeof(reader) == 1;
  if (const int code = unzCloseCurrentFile(reader); code != UNZ_OK) return fail("unzCloseCurrentFile", code);
  if (!complete) return fail("unzReadCurrentFile", UNZ_BADZIPFILE, entry.name);
  restore_time(entry);
  restore_permissions(entry);
  return true;
}

bool do_extract_currentfile(unzFile reader, const fs::path& target, Budget& left) {
  if (left.entries-- == 0) return fail("entry count limit", target);
  std::error_code error;
  drovan::file_utils::create_directory(target, folder_mode, error);
  if (error) return fail("creating output directory", error.message(), target);
  Entry entry;
  if (!read_entry(reader, target, entry)) return false;
  const bool is_directory = entry.name.empty() || entry.name.ends_with('/') || entry.name.ends_with('\\');
  return is_directory ? extract_directory(entry) : extract_file(reader, entry, left);
}

}  // namespace

bool extract(const fs::path& archive, const fs::path& target, const Limits& limits) {
  Budget left{limits.max_bytes, limits.max_entries};
  const std::unique_ptr<void, int (*)(unzFile)> reader(unzOpen64(archive.c_str()), unzClose);
  if (!reader) return fail("unzOpen64", archive);
  unz_global_info64 info{};
  if (const int code = unzGetGlobalInfo64(reader.get(), &info); code != UNZ_OK) return fail("unzGetGlobalInfo", code);
  for (ZPOS64_T index = 0; index < info.number_entry; ++index) {
    const int code = index == 0 ? UNZ_OK : unzGoToNextFile(reader.get());
    if (code != UNZ_OK) return fail("unzGoToNextFile", code);
    if (!do_extract_currentfile(reader.get(), target, left)) return false;
  }
  return true;
}

}  // namespace zip_helper
