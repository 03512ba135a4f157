#include "protocol/token_hash.h"

#include <openssl/crypto.h>

#include "core/base64.h"
#include "core/error.h"
#include "core/logging.h"
#include "protocol/crypto_utils.h"

namespace drovan {
namespace {

constexpr std::size_t prefix_size = 16;
constexpr std::size_t token_hash_size = 59;

std::vector<unsigned char> digest_of(std::string_view token, const DsId& ds_id) {
  return SHA256::hash(bytes_of(ds_id.get_id() + std::string(token)));
}

}  // namespace

std::string TokenHash::generate(std::string_view token, const DsId& ds_id) {
  return std::string(token.substr(0, prefix_size)) + Base64Helper::url_encode_base64(digest_of(token, ds_id));
}

bool TokenHash::verify(std::string_view token_hash, std::string_view token, const DsId& ds_id) {
  if (token_hash.size() != token_hash_size) {
    SYLVAN_LOG(warning, crypto_error::invalid_token_hash_length, "Length of token is ", token_hash.size(), "Expect 59");
    return false;
  }
  if (token_hash.substr(0, prefix_size) != token.substr(0, prefix_size)) {
    SYLVAN_LOG(warning, crypto_error::malformed_token_hash, "First 16 characters of token and token hash differ");
    return false;
  }
  const auto presented = Base64Helper::url_decode_base64(token_hash.substr(prefix_size));
  if (presented.empty()) {
    SYLVAN_LOG(warning, crypto_error::malformed_token_hash);
    return false;
  }
  const auto expected = digest_of(token, ds_id);
  if (presented.size() == expected.size() && CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0) {
    return true;
  }
  SYLVAN_DEBUG(l1, "TokenHash", "verification failed");
  return false;
}

}  // namespace drovan
