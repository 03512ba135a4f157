#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/crypto_utils.h"
#include "protocol/key.h"

namespace drovan {

class Random;

/// AES-256-GCM with a 32-byte key, a 12-byte initialisation vector and a 16-byte tag. Safe on any thread.
/// Failures throw `crypto_error::key_error`.
class AesCrypt {
 public:
  using ByteView = std::span<const unsigned char>;

  /// Returns the ciphertext and leaves its authentication tag in `tag`.
  static std::vector<unsigned char> encrypt(ByteView plaintext, ByteView key, ByteView iv,
                                            std::vector<unsigned char>& tag);

  /// Throws when `tag` does not match.
  static std::vector<unsigned char> decrypt(ByteView ciphertext, ByteView key, ByteView iv, ByteView tag);
};

/// Encrypts stored secrets so that only the holder of the same key file can read them. The text is the base64 form
/// of a random initialisation vector, the ciphertext and the tag. Use `bytes_of` to encrypt a string.
class SimpleEncrypt {
 public:
  /// `random` must outlive this object and its copies.
  explicit SimpleEncrypt(const Random& random) : random_(&random) {}

  std::string encrypt(std::span<const unsigned char> plaintext, const std::shared_ptr<const Key>& key) const;

  /// Throws `crypto_error::key_error` when `text` was damaged or made with another key.
  std::vector<unsigned char> decrypt(std::string_view text, const std::shared_ptr<const Key>& key) const;

 private:
  const Random* random_;
};

}  // namespace drovan
