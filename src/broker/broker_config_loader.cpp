/*
 * Reads and replaces the settings file by way of the shared file helpers.
 */
#include "broker/broker_config_loader.h"

#include "broker/broker_files.h"
#include "core/file_utils.h"

namespace drovan {

std::string BrokerFileConfigLoader::do_load_config() { return file_utils::read_file(path_); }

void BrokerFileConfigLoader::do_write_config(const std::vector<char>& bytes) {
  save_broker_file(path_, {bytes.data(), bytes.size()});
}

// The link itself counts, so a dangling one is not taken for absent.
bool BrokerFileConfigLoader::do_config_file_exists() { return exists(symlink_status(path_)); }

}  // namespace drovan
