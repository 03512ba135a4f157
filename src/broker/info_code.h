#pragma once

#include "core/error.h"

namespace drovan {

/// The codes of the log lines that report no fault.
enum class broker_info {
  starting_broker_version = 1000,
  broker_pid = 1001,
  listening_on_port = 1002,
  link_connected = 1004,
  link_disconnected = 1005,
  upstream_connected = 1006,
  upstream_disconnected = 1007,
  link_forgotten = 1008,
};

const std::error_category& broker_info_category();
inline std::error_code make_error_code(broker_info code) { return {static_cast<int>(code), broker_info_category()}; }

}  // namespace drovan

template <>
struct std::is_error_code_enum<drovan::broker_info> : std::true_type {};
