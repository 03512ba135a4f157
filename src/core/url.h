#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace drovan::url_helper {

struct UrlInfo {
  std::string protocol;  ///< "http" or "https".
  std::string host;      ///< An IPv6 address has no brackets.
  std::uint16_t port = 0;
  std::string target;  ///< The path and all that follows it; empty when the URL has no path.

  bool operator==(const UrlInfo&) const = default;
};

/// Throws broker_error::url_parse_error, or boost::numeric::bad_numeric_cast for a port outside 0 to 65535.
UrlInfo parse_url(std::string_view url, bool allow_default_port);

/// Splits "a=1&b=2" without percent-decoding. The first of two equal names wins; a part without "=" is its own value.
std::map<std::string, std::string> split_query(std::string_view query);

}  // namespace drovan::url_helper
