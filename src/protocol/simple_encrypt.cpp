/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL. `SimpleEncrypt` packs everything
 * that decryption needs besides the key into one text, while `AesCrypt` works on the separate
 * parts and checks their sizes first. Both end in a `Cipher` that belongs to the calling thread
 * and remembers its last key, so that using one key repeatedly skips the key setup. An OpenSSL
 * step that fails throws through `require`.
 */
#include "protocol/simple_encrypt.h"

#include <algorithm>
#include <array>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/base64.h"
#include "core/error.h"
#include "core/random.h"
#include "protocol/openssl_ptr.h"

namespace drovan {
namespace {

using Bytes = std::vector<unsigned char>;
using ByteView = AesCrypt::ByteView;

constexpr std::size_t key_size = 32;
constexpr std::size_t iv_size = 12;
constexpr std::size_t tag_size = 16;

void require(bool succeeded, const char* detail) {
  if (succeeded) return;
  // An entry left in the queue would be blamed on this thread's next TLS call.
  ERR_clear_error();
  throw exception(crypto_error::key_error, detail);
}

/// A cipher context that keeps its key schedule, which costs more than encrypting a typical value.
class Cipher {
 public:
  // One context for each thread needs no lock. In return, every thread that has used it holds a
  // copy of its last key until it ends.
  static Cipher& of_this_thread() {
    thread_local Cipher cipher;
    return cipher;
  }

  // An ordinary fill could be optimised away, because the array is about to die; `OPENSSL_cleanse`
  // is not.
  ~Cipher() { OPENSSL_cleanse(key_.data(), key_.size()); }

  /// Writes as many bytes as `plaintext` has to `ciphertext`, and `tag_size` bytes to `tag`.
  void encrypt(ByteView plaintext, ByteView key, ByteView iv, unsigned char* ciphertext, unsigned char* tag) {
    require(start(key, iv, true), "could not initialize cipher context (EVP_EncryptInit_ex)");
    require(update(plaintext, ciphertext), "could not update cipher (EVP_EncryptUpdate)");
    require(finish(), "could not finalize cipher (EVP_EncryptFinal_ex)");
    // The tag covers the whole ciphertext, so it can be fetched only after the final step.
    require(EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG, tag_size, tag) == 1,
            "could not get tag (EVP_CIPHER_CTX_ctrl)");
  }

  Bytes decrypt(ByteView ciphertext, ByteView key, ByteView iv, ByteView tag) {
    // Filled before the tag has been checked, so these bytes must not leave the function until
    // `finish` succeeds; a mismatch throws and discards them.
    Bytes plaintext(ciphertext.size());
    require(start(key, iv, false), "could not initialize cipher context (EVP_DecryptInit_ex)");
    require(update(ciphertext, plaintext.data()), "could not update cipher (EVP_DecryptUpdate)");
    // The control function takes a mutable pointer for all its commands, but setting a tag only
    // reads from it.
    auto* expected = const_cast<unsigned char*>(tag.data());
    // Must precede `finish`, which compares this tag with the computed one.
    require(EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_SET_TAG, tag_size, expected) == 1,
            "could verify tag (EVP_CIPHER_CTX_ctrl)");
    require(finish(), "could not finalize cipher (EVP_DecryptFinal_ex)");
    return plaintext;
  }

 private:
  Cipher() { require(context_ != nullptr, "could not create cipher context (EVP_CIPHER_CTX_new)"); }

  // Starts a new operation with a fresh vector. `key` must have `key_size` bytes, which the
  // callers ensure, since neither the comparison nor the copy checks it.
  bool start(ByteView key, ByteView iv, bool encrypting) {
    if (keyed_ && CRYPTO_memcmp(key.data(), key_.data(), key_size) == 0) {
      // The null cipher and key keep those already in the context. This works even when switching
      // between encrypting and decrypting, as GCM runs AES in the same direction for both.
      return EVP_CipherInit_ex(context_.get(), nullptr, nullptr, nullptr, iv.data(), encrypting) == 1;
    }
    std::ranges::copy(key, key_.begin());
    // `keyed_` takes the outcome, so that after a failed setup the next call does a full one, even
    // with the same key.
    keyed_ = EVP_CipherInit_ex(context_.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data(), encrypting) == 1;
    return keyed_;
  }

  bool update(ByteView input, unsigned char* output) {
    // OpenSSL counts in `int`; a longer input throws here instead of being cut to a wrong length.
    const int size = boost::numeric_cast<int>(input.size());
    int written = 0;
    // Empty input skips the call, because its data pointer may be null, which OpenSSL gives a
    // meaning of its own. `finish` still produces or checks a tag.
    return size == 0 ||
           (EVP_CipherUpdate(context_.get(), output, &written, input.data(), size) == 1 && written == size);
  }

  bool finish() {
    // GCM has no padding to flush, so this byte only provides a valid address. When decrypting,
    // the result of the final step is the verdict on the tag.
    unsigned char no_output = 0;
    int written = 0;
    return EVP_CipherFinal_ex(context_.get(), &no_output, &written) == 1;
  }

  OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context_{EVP_CIPHER_CTX_new()};
  std::array<unsigned char, key_size> key_{};
  bool keyed_ = false;
};

/// The leading zero byte and all but the last byte of the scalar. Everything stored depends on exactly this choice.
ByteView aes_key(const Key& key) { return ByteView(key.get_private_key_part()).first(key_size); }

}  // namespace

Bytes AesCrypt::encrypt(ByteView plaintext, ByteView key, ByteView iv, Bytes& tag) {
  require(key.size() == key_size && iv.size() == iv_size,
          "crypto key has to be 32 bytes and iv has to be 12 bytes long");
  Bytes ciphertext(plaintext.size());
  tag.resize(tag_size);
  Cipher::of_this_thread().encrypt(plaintext, key, iv, ciphertext.data(), tag.data());
  return ciphertext;
}

Bytes AesCrypt::decrypt(ByteView ciphertext, ByteView key, ByteView iv, ByteView tag) {
  require(key.size() == key_size && iv.size() == iv_size && tag.size() == tag_size,
          "crypto key has to be 32 bytes, iv has to be 12 bytes, and tag has to be 16 bytes long");
  return Cipher::of_this_thread().decrypt(ciphertext, key, iv, tag);
}

std::string SimpleEncrypt::encrypt(ByteView plaintext, const std::shared_ptr<const Key>& key) const {
  // Drawn anew for every call: repeating a vector under the same key would break both the secrecy
  // and the authentication of GCM.
  Bytes sealed = random_->get_bytes(iv_size);
  // Makes room for all three parts at once, so that the cipher writes in place: 5 bytes of
  // plaintext give 12 + 5 + 16 = 33. Resizing may move the buffer, so the pointer below is taken
  // afterwards.
  sealed.resize(iv_size + plaintext.size() + tag_size);
  unsigned char* ciphertext = sealed.data() + iv_size;
  Cipher::of_this_thread().encrypt(plaintext, aes_key(*key), ByteView(sealed).first(iv_size), ciphertext,
                                   ciphertext + plaintext.size());
  return Base64Helper::encode_base64(sealed);
}

Bytes SimpleEncrypt::decrypt(std::string_view text, const std::shared_ptr<const Key>& key) const {
  const Bytes decoded = Base64Helper::decode_base64(text);
  // Protects the subtraction below: with 20 decoded bytes, 20 - 12 - 16 would wrap round to a huge
  // size. Exactly 28 bytes pass, being the sealed form of an empty plaintext.
  require(decoded.size() >= iv_size + tag_size, "cipher text is not valid");
  const ByteView sealed(decoded);
  return AesCrypt::decrypt(sealed.subspan(iv_size, sealed.size() - iv_size - tag_size), aes_key(*key),
                           sealed.first(iv_size), sealed.last(tag_size));
}

}  // namespace drovan
