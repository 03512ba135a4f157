#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace drovan {

/// The bytes of `text`, valid as long as `text` is.
inline std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

/// Whether the two are equal, found in a time that does not depend on where they differ: for secrets that a peer
/// presents, which an answer that comes sooner for a worse guess would give away one byte after the other.
bool equal_in_constant_time(std::span<const unsigned char> presented, std::span<const unsigned char> expected);
inline bool equal_in_constant_time(std::string_view presented, std::string_view expected) {
  return equal_in_constant_time(bytes_of(presented), bytes_of(expected));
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
