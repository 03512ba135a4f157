/*
 * Writes a file in one synchronous call and turns its error code into an exception that names the
 * path.
 */
#include "broker/broker_files.h"

#include "core/error.h"
#include "core/file_utils.h"

namespace drovan {

void save_broker_file(const std::filesystem::path& path, std::string_view text) {
  if (const auto error =
          file_utils::write_file_sync(path, text, file_utils::owner_only | file_utils::perms::group_read)) {
    throw exception(broker_error::internal_error, path.string() + ": " + error.message());
  }
}

}  // namespace drovan
