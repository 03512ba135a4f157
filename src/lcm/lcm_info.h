#pragma once

#include <system_error>

namespace orn::lcm {

enum class lcm_info {
  lcm = 10000,
  broker_version,
  process_exited,
  process_signalled,
  process_terminated,
  shutdown_stopping_links,
  extract_file_error,
  base64_decode_failed,
  base64_encode_failed,
  link_instance_found,
  link_removed,
  link_uninstalled,
  ssl_peer_verification_disabled,
};

const std::error_category& info_category();
inline std::error_code make_error_code(lcm_info code) { return {static_cast<int>(code), info_category()}; }

}  // namespace orn::lcm

template <>
struct std::is_error_code_enum<orn::lcm::lcm_info> : std::true_type {};
