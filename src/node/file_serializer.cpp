#include "node/file_serializer.h"

#include "core/error.h"
#include "core/file_utils.h"
#include "core/network_thread.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

fs::path unused_name(const std::string& first_choice) {
  std::error_code ignored;
  auto name = first_choice;
  for (int number = 2; fs::exists(fs::symlink_status(name, ignored)); ++number)
    name = first_choice + "." + std::to_string(number);
  return name;
}

}  // namespace

std::error_code FileSerializer::serialize(std::string_view data) {
  SYLVAN_MAY_WAIT("Saving the node tree");
  return file_utils::write_file_sync(path_, data, file_utils::owner_only | fs::perms::group_read);
}

std::string FileSerializer::deserialize(std::error_code& error) {
  SYLVAN_MAY_WAIT("Loading the node tree");
  std::error_code ignored;
  const auto status = fs::status(path_, ignored);
  if (!fs::is_regular_file(status)) {
    error = fs::exists(status) ? node_error::invalid_serialization_file : node_error::no_serialization_file;
    return {};
  }
  try {
    return file_utils::read_file(path_);
  } catch (...) {
    handle_exception();
    return {};
  }
}

std::error_code FileSerializer::preserve() {
  std::error_code error;
  const auto status = fs::symlink_status(path_, error);
  if (status.type() == fs::file_type::not_found) return {};
  if (!fs::is_regular_file(status) && !fs::is_symlink(status)) return node_error::invalid_serialization_file;
  // A second name needs neither space nor the right to read, and leaves no moment without the file.
  const auto copy = unused_name(path_.string() + ".unread");
  fs::create_hard_link(path_, copy, error);
  if (error) fs::rename(path_, copy, error);
  return error ? broker_error::file_rename_failed : std::error_code();
}

}  // namespace drovan
