/*
 * Judges a request by its version, method and fields, and a text by its bytes, changing neither.
 */
#include "transport/http_request.h"

#include <algorithm>

#include <boost/beast/http/rfc7230.hpp>

namespace drovan {

bool HTTPRequest::is_websocket_upgrade() const {
  const auto has_token = [this](const char* name, const char* token) {
    const auto field =
        std::ranges::find_if(fields, [name](const auto& entry) { return boost::beast::iequals(entry.first, name); });
    return field != fields.end() && boost::beast::http::token_list(field->second).exists(token);
  };
  return version >= 11 && method == "GET" && has_token("Connection", "upgrade") && has_token("Upgrade", "websocket");
}

bool fits_request_line(std::string_view text) {
  // Taking the byte as unsigned lets bytes from 0x80 up pass; as negative chars they would compare
  // below the blank.
  return std::ranges::none_of(text, [](unsigned char byte) { return byte <= ' ' || byte == 0x7F; });
}

}  // namespace drovan
