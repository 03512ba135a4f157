/*
 * Makes, reads and writes P-256 key pairs and derives shared secrets and handshake proofs from
 * them. A new pair comes from `generate`, an imported one from text by way of `decode_point`,
 * `encode_scalar` and `assemble`; both end in the private constructor, which also hashes the
 * public point. OpenSSL results go through `require`, which turns a failure into a `key_error`,
 * and raw OpenSSL pointers pass to an owning type once they are filled.
 */
#include "protocol/key.h"

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "core/base64.h"
#include "core/error.h"
#include "core/network_thread.h"
#include "protocol/crypto_utils.h"
#include "protocol/openssl_ptr.h"

namespace drovan {
namespace {

using Bytes = std::vector<unsigned char>;
using BigNumber = OpenSslPtr<BIGNUM, BN_clear_free>;
using Context = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Pair = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

// One byte for the form, then x and y with 32 bytes each: 1 + 32 + 32.
constexpr std::size_t point_size = 65;
// The secret is the x coordinate of the shared point.
constexpr std::size_t secret_size = 32;
// A minimum, not a limit. It is an `int` because `std::max` compares it with the result of
// `BN_num_bytes`.
constexpr int private_part_size = 33;

constexpr std::string_view generation = "key generation failed";
constexpr std::string_view key_import = "key import failed";
constexpr std::string_view public_export = "getting public key failed";
constexpr std::string_view private_export = "cannot export private key";
constexpr std::string_view agreement = "shared secret generation failed";

/// Unless `succeeded`, throws with OpenSSL's latest reason and leaves the thread's error queue empty.
void require(bool succeeded, std::string_view operation, std::string_view step) {
  if (succeeded) return;
  // Null when OpenSSL has recorded no error, as some checks fail without one; a fixed text then
  // takes its place. The result reads like `key import failed (BN_bin2bn) - ` and the reason.
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  std::string detail(operation);
  detail.append(" (").append(step).append(") - ").append(reason ? reason : "asio.ssl error");
  // An error left in the queue could be taken for the cause of a later failure on this thread.
  ERR_clear_error();
  throw exception(crypto_error::key_error, detail);
}

/// Checks that `encoded` lies on the curve and returns it uncompressed.
Bytes decode_point(std::span<const unsigned char> encoded, std::string_view operation) {
  const OpenSslPtr<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  require(group != nullptr, operation, "EC_GROUP_new_by_curve_name");
  const OpenSslPtr<EC_POINT, EC_POINT_clear_free> point(EC_POINT_new(group.get()));
  require(point != nullptr, operation, "EC_POINT_new");
  // The point at infinity decodes, as the single byte 0, but is nobody's key.
  Bytes uncompressed(point_size);
  // The first call accepts the compressed form of 33 bytes as well as the uncompressed one, and
  // fails for a point off the curve. The second returns the length it wrote, which is 65 except
  // for infinity.
  require(EC_POINT_oct2point(group.get(), point.get(), encoded.data(), encoded.size(), nullptr) == 1 &&
              EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, uncompressed.data(),
                                 point_size, nullptr) == point_size,
          operation, "EC_POINT_oct2point");
  return uncompressed;
}

// A 32-byte scalar gets one leading zero byte, a 1-byte scalar gets 32, and one longer than 33
// bytes keeps its own length. Zero is refused, as it is no private key.
Bytes encode_scalar(const BIGNUM* scalar) {
  Bytes part(std::max(BN_num_bytes(scalar), private_part_size));
  require(!BN_is_zero(scalar) && BN_bn2binpad(scalar, part.data(), static_cast<int>(part.size())) > 0, private_export,
          "BN_bn2bin");
  return part;
}

/// Builds a key object from its halves; without `scalar` it is a public key.
Pair assemble(const Bytes& point, const BIGNUM* scalar, std::string_view operation) {
  // The builder keeps pointers to `scalar` and `point`, not copies, so both must live until
  // `OSSL_PARAM_BLD_to_param` has run.
  const OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
  require(builder != nullptr, operation, "EC_KEY_new");
  require(!scalar || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) == 1, operation,
          "EC_KEY_set_private_key");
  require(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) == 1,
          operation, "EC_KEY_set_group");
  require(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1,
          operation, "EC_KEY_set_public_key");

  const OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free> parameters(OSSL_PARAM_BLD_to_param(builder.get()));
  const Context context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  require(parameters && context && EVP_PKEY_fromdata_init(context.get()) == 1, operation, "EVP_PKEY_new");
  EVP_PKEY* pair = nullptr;
  const int selection = scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  require(EVP_PKEY_fromdata(context.get(), &pair, selection, parameters.get()) == 1, operation, "EVP_PKEY_set1_EC_KEY");
  return Pair(pair);
}

// The order is fixed: the context accepts a curve only once it is initialised for key generation,
// and needs the curve before it can make a key.
Pair generate() {
  const Context context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  require(context != nullptr, generation, "EVP_PKEY_CTX_new_id");
  require(EVP_PKEY_keygen_init(context.get()) == 1, generation, "EVP_PKEY_keygen_init");
  require(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) >= 1, generation,
          "EVP_PKEY_CTX_set_ec_paramgen_curve_nid");
  EVP_PKEY* pair = nullptr;
  require(EVP_PKEY_keygen(context.get(), &pair) == 1, generation, "EVP_PKEY_keygen");
  return Pair(pair);
}

}  // namespace

void Key::Free::operator()(EVP_PKEY* pair) const { EVP_PKEY_free(pair); }

// Members are initialised in the order of their declaration. The hash reads the member
// `public_part_`, as the parameter is moved from by then, so `public_key_hash_` has to stay
// declared after it.
Key::Key(EVP_PKEY* pair, Bytes private_part, Bytes public_part)
    : pair_(pair),
      private_part_(std::move(private_part)),
      public_part_(std::move(public_part)),
      public_key_hash_(Base64Helper::url_encode_base64(SHA256::hash(public_part_))) {}

// Freeing memory does not clear it, and a plain overwrite just before could be optimised away.
Key::~Key() { OPENSSL_cleanse(private_part_.data(), private_part_.size()); }

std::shared_ptr<const Key> Key::create_key() {
  SYLVAN_MAY_WAIT("Generating a key");
  Pair pair = generate();

  Bytes point(point_size);
  require(EVP_PKEY_get_octet_string_param(pair.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point_size, nullptr) == 1,
          public_export, "EC_POINT_point2oct");
  // Null makes OpenSSL allocate the number. The temporary `BigNumber` below owns it while
  // `encode_scalar` runs, then clears and frees it.
  BIGNUM* scalar = nullptr;
  require(EVP_PKEY_get_bn_param(pair.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1, private_export,
          "EC_KEY_get0_private_key");
  Bytes private_part = encode_scalar(BigNumber(scalar).get());
  // `std::make_shared` has no access to the private constructor.
  return std::shared_ptr<const Key>(new Key(pair.release(), std::move(private_part), std::move(point)));
}

// Both halves are brought into one form, so `export_key` may write other text than was read: a
// compressed point comes back with 65 bytes and a 32-byte scalar with 33.
std::shared_ptr<const Key> Key::import_key(std::string_view text) {
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) {
    throw exception(crypto_error::key_error, "key import failed (missing separator)");
  }
  const Bytes digits = Base64Helper::url_decode_base64(text.substr(0, blank));
  const BigNumber scalar(BN_bin2bn(digits.data(), static_cast<int>(digits.size()), nullptr));
  require(scalar != nullptr, key_import, "BN_bin2bn");
  Bytes point = decode_point(Base64Helper::url_decode_base64(text.substr(blank + 1)), key_import);
  Bytes private_part = encode_scalar(scalar.get());
  Pair pair = assemble(point, scalar.get(), key_import);
  return std::shared_ptr<const Key>(new Key(pair.release(), std::move(private_part), std::move(point)));
}

std::vector<char> Key::export_key() const {
  const std::string text =
      Base64Helper::url_encode_base64(private_part_) + ' ' + Base64Helper::url_encode_base64(public_part_);
  return {text.begin(), text.end()};
}

// Decoding alone would let other encodings through. A compressed point decodes well, but its 33
// bytes differ from the 65 that come back, so it is refused.
void Key::check_public_key(std::span<const unsigned char> point) {
  require(std::ranges::equal(decode_point(point, key_import), point), key_import, "not an uncompressed point");
}

Bytes Key::shared_secret(std::span<const unsigned char> peer_point) const {
  // `decode_point` refuses a peer's point off the curve before the private key is used with it.
  const Pair peer = assemble(decode_point(peer_point, agreement), nullptr, agreement);
  // Each call has its own context, so threads that share the key do not share the state of a
  // derivation.
  const Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, pair_.get(), nullptr));
  Bytes secret(secret_size);
  // Goes in as the room in `secret` and comes back as the number of bytes written.
  std::size_t size = secret_size;
  require(context && EVP_PKEY_derive_init(context.get()) == 1 &&
              EVP_PKEY_derive_set_peer(context.get(), peer.get()) == 1 &&
              EVP_PKEY_derive(context.get(), secret.data(), &size) == 1 && size == secret_size,
          agreement, "EVP_PKEY_derive");
  return secret;
}

std::string Key::auth(std::span<const unsigned char> peer_point, std::string_view salt) const {
  Bytes salted = shared_secret(peer_point);
  // The salt goes before the secret, and both ends must keep to that order to get the same digest.
  // With a 20-byte salt it covers 20 + 32 = 52 bytes.
  salted.insert(salted.begin(), salt.begin(), salt.end());
  return Base64Helper::url_encode_base64(SHA256::hash(salted));
}

}  // namespace drovan
