#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/file_descriptor.h"

/// Wherever permissions are taken, `perms::none` leaves them to the umask; others are set exactly, and the file is
/// never more open than that in between.
namespace drovan::file_utils {

using std::filesystem::perms;

inline constexpr perms owner_only = perms::owner_read | perms::owner_write;

/// Throws broker_error::file_not_found, not_a_regular_file or file_open_failed, with the path as detail.
std::string read_file(const std::filesystem::path& path);

/// Throws broker_error::internal_error, and may then leave the file partly written.
void write_file(const std::filesystem::path& path, std::string_view bytes, perms permissions = perms::none);

/// Replaces the file so that a crash at any moment leaves either all of the old or all of the new content. Goes
/// through "<path>.new", so calls for one path must not overlap. Blocks until the disk has the data.
/// Returns broker_error::file_open_failed if that file cannot be made; later failures are logged as well as returned.
[[nodiscard]] std::error_code write_file_sync(const std::filesystem::path& path, std::string_view bytes,
                                              perms permissions = perms::none);

/// Waits until the entries of `folder` (the working directory if empty) are on the disk.
[[nodiscard]] std::error_code sync_directory(const std::filesystem::path& folder);

/// Creates one folder. False with a clear `error` means that it was there already.
bool create_directory(const std::filesystem::path& path, perms permissions, std::error_code& error);

/// Whether a file could be placed at `path`: its folder exists and it is no folder itself.
bool does_path_exists(const std::string& path);

}  // namespace drovan::file_utils
