#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace drovan {

/// The P-256 key pair of a link or broker. Immutable, so any number of threads may use one at once.
/// Failures throw `crypto_error::key_error`.
class Key {
 public:
  static std::shared_ptr<const Key> create_key();

  /// Reads the text that `export_key` writes. The private half may have any length and the public half may be
  /// compressed; whether the two belong together is not checked.
  static std::shared_ptr<const Key> import_key(std::string_view text);

  /// Throws unless `point` is an uncompressed point on the curve, as `get_public_key_part` returns one.
  static void check_public_key(std::span<const unsigned char> point);

  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  /// The private part and the public point in base64url, separated by a blank.
  std::vector<char> export_key() const;

  /// The uncompressed point, 65 bytes.
  const std::vector<unsigned char>& get_public_key_part() const { return public_part_; }

  /// The SHA-256 digest of the public point in base64url, 43 characters.
  const std::string& get_public_key_hash() const { return public_key_hash_; }

  /// The scalar, big-endian and right-aligned in 33 bytes.
  const std::vector<unsigned char>& get_private_key_part() const { return private_part_; }

  /// The 32-byte Diffie-Hellman secret shared with the owner of `peer_point`.
  std::vector<unsigned char> shared_secret(std::span<const unsigned char> peer_point) const;

  /// The handshake's proof of possession: the digest of `salt` and the shared secret in base64url.
  std::string auth(std::span<const unsigned char> peer_point, std::string_view salt) const;

 private:
  struct Free {
    void operator()(evp_pkey_st* pair) const;
  };

  /// Takes ownership of `pair`.
  Key(evp_pkey_st* pair, std::vector<unsigned char> private_part, std::vector<unsigned char> public_part);

  std::unique_ptr<evp_pkey_st, Free> pair_;
  std::vector<unsigned char> private_part_;
  std::vector<unsigned char> public_part_;
  std::string public_key_hash_;
};

}  // namespace drovan
