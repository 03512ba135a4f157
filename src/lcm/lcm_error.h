#pragma once

#include <system_error>

namespace orn::lcm {

enum class lcm_error {
  lcm = 10000,
  remove_link_folder_failed = 10001,
  extract_file_error = 10002,
  gradle_run_error = 10003,
  create_link_directory_failed = 10004,
  archive_creation_failed = 10005,
  archive_open_failed = 10006,
  temporary_file_open_failed = 10008,
  log_file_open_failed = 10010,
  process_status_read_failed = 10011,
  java_link_move_failed = 10012,
  link_folder_exists = 10013,
  archive_extraction_failed = 10014,
  repository_download_failed = 10015,
  no_port_configured = 10016,
  invalid_link_path = 10017,
  configuration_load_failed = 10018,
};

const std::error_category& error_category();
inline std::error_code make_error_code(lcm_error code) { return {static_cast<int>(code), error_category()}; }

}  // namespace orn::lcm

template <>
struct std::is_error_code_enum<orn::lcm::lcm_error> : std::true_type {};
