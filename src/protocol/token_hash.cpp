#include "protocol/token_hash.h"

#include "core/base64.h"
#include "core/error.h"
#include "core/logging.h"
#include "core/token_shape.h"
#include "protocol/crypto_utils.h"

namespace drovan {
namespace {

using token_shape::hash_length;
using token_shape::id_length;

std::vector<unsigned char> digest_of(std::string_view token, const DsId& ds_id) {
  return SHA256::hash(bytes_of(ds_id.get_id() + std::string(token)));
}

}  // namespace

std::string TokenHash::generate(std::string_view token, const DsId& ds_id) {
  return std::string(token.substr(0, id_length)) + Base64Helper::url_encode_base64(digest_of(token, ds_id));
}

// A peer presents the hash: why it fails is no record of the broker's own, and the refusal of the hello that carried it
// is logged within the peer's limit.
bool TokenHash::verify(std::string_view token_hash, std::string_view token, const DsId& ds_id) {
  if (token_hash.size() != hash_length) {
    SYLVAN_DEBUG(l1, "TokenHash", "length of the token hash is", token_hash.size(), "not", hash_length);
    return false;
  }
  if (token_hash.substr(0, id_length) != token.substr(0, id_length)) {
    SYLVAN_DEBUG(l1, "TokenHash", "the token hash is of another token");
    return false;
  }
  const auto presented = Base64Helper::url_decode_base64(token_hash.substr(id_length));
  if (presented.empty()) {
    SYLVAN_DEBUG(l1, "TokenHash", "the token hash is no base64");
    return false;
  }
  const auto expected = digest_of(token, ds_id);
  if (equal_in_constant_time(presented, expected)) return true;
  SYLVAN_DEBUG(l1, "TokenHash", "verification failed");
  return false;
}

}  // namespace drovan
