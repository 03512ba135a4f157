#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovan {

struct HTTPRequest {
  std::string method;
  std::string target;
  unsigned version = 11;  ///< Major times ten plus minor.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  /// Whether this is a GET of HTTP/1.1 or later whose Connection and Upgrade fields ask for a WebSocket.
  bool is_websocket_upgrade() const;
};

/// Whether `text` can stand in a request line or a Host field: it holds no blank and no control character.
bool fits_request_line(std::string_view text);

}  // namespace drovan
