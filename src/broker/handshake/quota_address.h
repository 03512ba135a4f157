#pragma once

#include <string>

namespace drovan {

/// What the quotas of one address count by: an IPv4 address, also one that an IPv6 listener sees mapped, or the /64
/// network of an IPv6 address, since one host commonly has all of it. Any other text stands for itself.
std::string quota_address(const std::string& address);

}  // namespace drovan
