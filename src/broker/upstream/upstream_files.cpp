#include "broker/upstream/upstream_files.h"

#include <algorithm>

#include "broker/broker_files.h"
#include "core/error.h"
#include "core/file_utils.h"
#include "core/logging.h"
#include "core/settings.h"

namespace drovan::upstream_files {
namespace {

namespace fs = std::filesystem;

constexpr const char* folder = "upstream";
constexpr auto invalid = config_error::invalid_upstream_configuration;

}  // namespace

std::vector<fs::path> list() {
  if (const auto error = ensure_folder(folder)) {
    throw exception(invalid, "Directory 'upstream' could not be created - " + error.message());
  }
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    const bool is_unfinished = name.ends_with(".json.new");
    if (!name.starts_with('.') && !is_unfinished) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

fs::path path_for(const std::string& name) { return fs::path(folder) / (name + ".json"); }

void create(const fs::path& file, std::string_view text) {
  if (!fs::is_directory(folder)) {
    throw exception(invalid, "Directory 'upstream' does not exist. Can not persist upstream connection: " +
                                 file.filename().string());
  }
  if (fs::exists(fs::symlink_status(file))) throw exception(invalid, "File '" + file.string() + "' already exists");
  SYLVAN_DEBUG(l1, "BrokerUpstreams", "Writing upstream configuration file", file);
  save_broker_file(file, text);
}

void remove(const fs::path& file) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    SYLVAN_LOG(error, invalid,
               "Directory 'upstream' does not exist. Can not remove upstream connection: ", file.filename().string());
  } else if (!fs::is_regular_file(file, error)) {
    SYLVAN_LOG(error, invalid, "Can not remove upstream connection. File does not exist: ", file);
  } else {
    SYLVAN_DEBUG(l1, "BrokerUpstreams", "Removing upstream configuration file", file);
    if (fs::remove(file, error)) error = file_utils::sync_directory(folder);
    if (error) SYLVAN_LOG(error, error, "Error on removing upstream configuration file", file);
  }
}

}  // namespace drovan::upstream_files
