#pragma once

#include <system_error>

namespace orn::lcm {

enum class lcm_info {
  lcm = 10000,
  broker_version = 10001,
  process_exited = 10002,
  process_signalled = 10003,
  process_terminated = 10004,
  shutdown_stopping_links = 10005,
  base64_decode_failed = 10007,
  link_instance_found = 10009,
  link_removed = 10010,
  link_uninstalled = 10011,
  ssl_peer_verification_disabled = 10012,
};

const std::error_category& info_category();
inline std::error_code make_error_code(lcm_info code) { return {static_cast<int>(code), info_category()}; }

}  // namespace orn::lcm

template <>
struct std::is_error_code_enum<orn::lcm::lcm_info> : std::true_type {};
