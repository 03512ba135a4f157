/*
 * Reduces an address to the text that quotas count by, so that one host cannot multiply its share
 * by varying its address.
 */
#include "broker/handshake/quota_address.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace drovan {

std::string quota_address(const std::string& address) {
  namespace ip = boost::asio::ip;
  boost::system::error_code error;
  const ip::address parsed = ip::make_address(address, error);
  if (error || !parsed.is_v6()) return address;
  const ip::address_v6 v6 = parsed.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  ip::address_v6::bytes_type bytes = v6.to_bytes();
  // The first 8 of the 16 bytes are the network's 64 bits.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace drovan
