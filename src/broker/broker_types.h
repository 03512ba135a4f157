#pragma once

#include <string>
#include <string_view>

namespace drovan {

/// The address family of a listener.
enum class ProtocolType { dualstack, ipv4, ipv6 };

/// Both throw `broker_error::internal_error` for what they do not know.
std::string protocol_type_to_string(ProtocolType protocol);
ProtocolType string_to_protocol_type(std::string_view text);

}  // namespace drovan
