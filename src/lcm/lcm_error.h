#pragma once

#include <system_error>

namespace orn::lcm {

enum class lcm_error {
  lcm = 10000,
  remove_link_folder_failed,
  extract_file_error,
  gradle_run_error,
  create_link_directory_failed,
  archive_creation_failed,
  archive_open_failed,
  configs_node_not_found,
  temporary_file_open_failed,
  process_options_failed,
  log_file_open_failed,
  process_status_read_failed,
  java_link_move_failed,
  link_folder_exists,
  archive_extraction_failed,
  repository_download_failed,
  no_port_configured,
  invalid_link_path,
  configuration_load_failed,
};

const std::error_category& error_category();
inline std::error_code make_error_code(lcm_error code) { return {static_cast<int>(code), error_category()}; }

}  // namespace orn::lcm

template <>
struct std::is_error_code_enum<orn::lcm::lcm_error> : std::true_type {};
