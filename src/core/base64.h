#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drovan {

/// The two alphabets of RFC 4648, always on one line.
class Base64Helper {
 public:
  /// Standard base64, padded with "=".
  static std::string encode_base64(std::span<const unsigned char> bytes);

  /// base64url without padding.
  static std::string url_encode_base64(std::span<const unsigned char> bytes);

  /// Returns no bytes for a text that is not padded standard base64.
  static std::vector<unsigned char> decode_base64(std::string_view text);

  /// Reads either alphabet, padded or not, and returns no bytes if the text holds any other character.
  /// Throws broker_error::base64_error for a length that no encoding has.
  static std::vector<unsigned char> url_decode_base64(std::string_view text);
};

}  // namespace drovan
