#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace drovan {

/// The bytes of `text`, valid as long as `text` is.
inline std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class SHA256 {
 public:
  /// Returns the 32-byte digest of `data`. Throws `crypto_error::hash_error`.
  static std::vector<unsigned char> hash(std::span<const unsigned char> data);
};

/// Loads OpenSSL's algorithms and error texts without reading its configuration file. A host program that wants this
/// constructs one before any other use of OpenSSL; the library unloads itself when the process exits.
class CryptoInit {
 public:
  CryptoInit();
};

}  // namespace drovan
