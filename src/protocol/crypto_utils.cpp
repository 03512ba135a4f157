/*
 * Wraps the OpenSSL calls for comparing secrets, hashing with SHA-256 and initializing the
 * library.
 */
#include "protocol/crypto_utils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/error.h"
#include "protocol/openssl_ptr.h"

namespace drovan {

bool equal_in_constant_time(std::span<const unsigned char> presented, std::span<const unsigned char> expected) {
  // The sizes must be compared first, because `CRYPTO_memcmp` reads the same number of bytes from
  // both sides.
  return presented.size() == expected.size() && CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

std::vector<unsigned char> SHA256::hash(std::span<const unsigned char> data) {
  const auto require = [](bool succeeded, const char* step) {
    if (!succeeded) throw exception(crypto_error::hash_error, step);
  };
  // The smart pointer frees the context even when a later step throws.
  const OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // `EVP_DigestFinal_ex` is not told how large the buffer is, so this size must change together
  // with the algorithm.
  std::vector<unsigned char> digest(32);
  require(context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1, "SHA256_Init failed");
  require(EVP_DigestUpdate(context.get(), data.data(), data.size()) == 1, "SHA256_Update failed");
  require(EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) == 1, "SHA256_Final failed");
  return digest;
}

CryptoInit::CryptoInit() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                          OPENSSL_INIT_NO_LOAD_CONFIG,
                      nullptr);
}

}  // namespace drovan
