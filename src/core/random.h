#pragma once

#include <cstdint>
#include <vector>

namespace drovan {

/// Cryptographically strong random bytes from OpenSSL's generator. Any thread may draw at any time.
/// A draw never fails: it is repeated, with a warning, until the generator delivers.
class Random {
 public:
  /// Ends the process if the generator cannot be seeded.
  Random();
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  std::vector<unsigned char> get_bytes(std::uint16_t count) const;
  unsigned char get_byte() const;
  void get_bytes_internal(unsigned char* buffer, std::uint16_t count) const;
};

}  // namespace drovan
