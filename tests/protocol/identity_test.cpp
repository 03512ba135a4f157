/*
 * Tests keys, their file, DsIds, token hashes and the encryption of stored texts. Fixed texts pin
 * the exact formats, while fresh keys show that operations fit each other, as when two keys reach
 * the same auth value or a text decrypts to what was encrypted. Refusals are checked by error code
 * and partly by message, and for key files also by showing that what was on disk is unchanged.
 */
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/random.h"
#include "protocol/dsid.h"
#include "protocol/key_store.h"
#include "protocol/simple_encrypt.h"
#include "protocol/token_hash.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

const std::string generator_point =
    "BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU";
// A key text is the private scalar, one space and the public point. With the scalar 1 that point
// is the curve's generator itself.
const std::string scalar_one_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB " + generator_point;
const std::string scalar_one_hash = "aYvqY9xEo0RmP_FCmuoQhC3ye2uZHvJYZrLGwCzcxb4";
/// Its scalar is the bytes 1 to 32.
const std::string counting_key =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g "
    "BFFcPW6545a5BNP-yn9U_c0MwemXvzddylFa0KbDtANfRTa-OlDzGPv5pUdZAqIhUCvvDVfgjFOyzApW8X2fk1Q";

std::string text_of(const std::shared_ptr<const Key>& key) {
  const auto text = key->export_key();
  return {text.begin(), text.end()};
}

TEST(Key, GivesTheKnownHashAndAuthValue) {
  const auto key = Key::import_key(scalar_one_key);
  EXPECT_EQ(key->get_public_key_hash(), scalar_one_hash);
  EXPECT_EQ(key->auth(key->get_public_key_part(), "salt"), "1qKlgLqqOQW0CnAW_-i-MAbR2VIi7MgIG0d5n5dtWPI");
  EXPECT_EQ(text_of(key), scalar_one_key);
}

TEST(Key, BothEndsAgreeOnTheAuthValue) {
  const auto link = Key::create_key();
  const auto broker = Key::import_key(text_of(Key::create_key()));
  // Each side combines its own private key with the other's public part, so both reach the same
  // secret.
  EXPECT_EQ(link->auth(broker->get_public_key_part(), "s"), broker->auth(link->get_public_key_part(), "s"));
  EXPECT_NE(link->auth(broker->get_public_key_part(), "s"), link->auth(link->get_public_key_part(), "s"));
}

TEST(Key, ReadsAShortScalarAndACompressedPoint) {
  // Import takes a scalar without its leading zero byte and a compressed point; export writes both
  // at full length.
  EXPECT_EQ(text_of(Key::import_key(
                "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA AlFcPW6545a5BNP-yn9U_c0MwemXvzddylFa0KbDtANf")),
            counting_key);
}

TEST(Key, RefusesWhatIsNoKey) {
  EXPECT_ERROR(Key::import_key("AAAB"), crypto_error::key_error, "key import failed (missing separator)");
  EXPECT_ERROR(Key::import_key("AAAB AAAB"), crypto_error::key_error);
  EXPECT_ERROR(Key::import_key("AAAA " + generator_point), crypto_error::key_error,
               "cannot export private key (BN_bn2bin) - asio.ssl error");

  const auto key = Key::create_key();
  Bytes off_the_curve = key->get_public_key_part();
  // For a given x just y and its negative lie on the curve, so a changed bit in y takes the point
  // off it.
  off_the_curve.back() ^= 1;
  EXPECT_ERROR(key->shared_secret(off_the_curve), crypto_error::key_error,
               "shared secret generation failed (EC_POINT_oct2point) - point is not on curve");
  // A single zero byte is the standard encoding of the point at infinity: well formed, but of no
  // use as a peer's key.
  const Bytes infinity{0};
  EXPECT_ERROR(key->shared_secret(infinity), crypto_error::key_error);
  EXPECT_ERROR(key->shared_secret({}), crypto_error::key_error);
}

TEST(KeyStore, CreatesAPrivateFileOnceAndLoadsItAgain) {
  const WorkingDir dir;
  const std::string created = text_of(KeyStore(".key").get_key());
  // 33 bytes of scalar give 44 characters, the space 1 and the 65 bytes of the point 87: 44 + 1 +
  // 87 = 132.
  EXPECT_EQ(created.size(), 132u);
  EXPECT_EQ(fs::status(".key").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(text_of(KeyStore(".key").get_key()), created);

  EXPECT_ERROR(KeyStore::store(".key", Key::create_key()), crypto_error::key_store_error);
  EXPECT_EQ(read_text(".key"), created);
  // The key file is the only entry, so no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), 1);
}

TEST(KeyStore, NeverReplacesWhatItCannotLoad) {
  const TempDir dir;
  write_text(dir / "garbage", "garbage");
  EXPECT_ERROR(KeyStore(dir / "garbage"), crypto_error::key_error);
  EXPECT_EQ(read_text(dir / "garbage"), "garbage");

  // An existence check that follows the link finds nothing, which must not pass for a missing file
  // and lead to a new key.
  fs::create_symlink(dir / "unmounted", dir / "dangling");
  EXPECT_ERROR(KeyStore(dir / "dangling"), crypto_error::key_store_error);
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

  EXPECT_ERROR(KeyStore(dir.path()), crypto_error::key_store_error, "Not a regular file - " + dir.path().string());
  EXPECT_ERROR(KeyStore(""), crypto_error::key_store_error, "Key file path cannot be empty");
}

TEST(DsId, ParsesNameAndHash) {
  // The last 43 characters are the hash. One hyphen before them is taken off the name, and the
  // rebuilt id has it even where the text did not, unless the name is empty.
  const struct {
    std::string prefix, name, rebuilt;
  } cases[] = {{"", "", ""}, {"link-", "link", "link-"}, {"link", "link", "link-"}, {"link--", "link-", "link--"}};
  for (const auto& [prefix, name, rebuilt] : cases) {
    const DsId id = DsId::parse(prefix + scalar_one_hash);
    EXPECT_EQ(id.get_name(), name);
    EXPECT_EQ(id.get_hash(), scalar_one_hash);
    EXPECT_EQ(id.get_id(), rebuilt + scalar_one_hash);
  }
  EXPECT_LT(DsId("ab", scalar_one_hash), DsId("b", scalar_one_hash));
  // 84 + 1 + 43 = 128 is the longest id accepted.
  EXPECT_EQ(DsId(std::string(84, 'n'), scalar_one_hash).get_id().size(), 128u);
}

TEST(DsId, RefusesMalformedTexts) {
  // 85 characters of name are too many even without the hyphen: that text has 128 characters, but
  // the id built from it would have 129.
  const std::pair<std::string, const char*> cases[] = {
      {scalar_one_hash.substr(1), "DsId is too short"},
      {std::string(85, 'n') + '-' + scalar_one_hash, "DsId exceeds maximum size"},
      {std::string(85, 'n') + scalar_one_hash, "DsId exceeds maximum size"},
      {scalar_one_hash + '+', "Last 43 characters are not URL safe base64 encoded"},
  };
  for (const auto& bad : cases) EXPECT_ERROR(DsId::parse(bad.first), dsa_protocol_error::malformed_dsid, bad.second);
  EXPECT_ERROR(DsId("link", "short"), dsa_protocol_error::malformed_dsid, "Invalid hash length");
}

TEST(TokenHash, BindsATokenToOneIdentity) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
  const DsId id("link", scalar_one_hash);
  const std::string hash = TokenHash::generate(token, id);
  // The first 16 characters are the token's own; the 43 after them depend on both token and id.
  EXPECT_EQ(hash, "0123456789abcdefDV7VbHsE68BqM_3_pVwICHRn-bytNH6XEKy4UwiCyQE");
  EXPECT_TRUE(TokenHash::verify(hash, token, id));

  const LogCapture log;
  EXPECT_FALSE(TokenHash::verify(hash, token, DsId("other", scalar_one_hash)));
  EXPECT_FALSE(TokenHash::verify(hash, token + 'x', id));
  EXPECT_FALSE(TokenHash::verify(hash.substr(1), token, id));
  EXPECT_FALSE(TokenHash::verify('x' + hash.substr(1), token, id));
  EXPECT_FALSE(TokenHash::verify(hash.substr(0, 58) + '!', token, id));
  // What a peer presents wrong is not logged here: the refusal of its hello is, within the peer's limit.
  EXPECT_THAT(log.lines(), testing::IsEmpty());
}

class Encryption : public testing::Test {
 protected:
  Random random;
  SimpleEncrypt cipher{random};
  std::shared_ptr<const Key> key = Key::import_key(counting_key);
};

TEST_F(Encryption, ReadsAStoredText) {
  EXPECT_THAT(cipher.decrypt("AAECAwQFBgcICQoLNGe1aaCRwxgbUOVcy2jwB3jZa7D6iA==", key),
              testing::ElementsAreArray(bytes_of("secret")));
}

TEST_F(Encryption, RoundTripsWhileKeysAlternate) {
  const auto other = Key::create_key();
  for (const std::size_t size : {0, 1, 100'000}) {
    const Bytes plain(size, 'p');
    const std::string text = cipher.encrypt(plain, key);
    EXPECT_NE(cipher.encrypt(plain, key), text);
    EXPECT_EQ(cipher.decrypt(text, key), plain);
    EXPECT_ERROR(cipher.decrypt(text, other), crypto_error::key_error,
                 "could not finalize cipher (EVP_DecryptFinal_ex)");
    // Switching to the other key and back must leave nothing of the previous key in effect.
    EXPECT_EQ(cipher.decrypt(cipher.encrypt(plain, other), other), plain);
    // The temporary thread joins at the end of this statement, while the locals it refers to still
    // live.
    std::jthread([&] { EXPECT_EQ(cipher.decrypt(text, key), plain); });
  }
}

TEST_F(Encryption, NoticesAnyDamage) {
  const Bytes sealed = Base64Helper::decode_base64(cipher.encrypt(bytes_of("value"), key));
  // 12 bytes of nonce, 5 of ciphertext and 16 of tag. The 27 bytes tried below are one short of
  // the 28 that even an empty text needs.
  ASSERT_EQ(sealed.size(), 33u);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes damaged = sealed;
    damaged[i] ^= 1;
    EXPECT_ERROR(cipher.decrypt(Base64Helper::encode_base64(damaged), key), crypto_error::key_error);
  }
  EXPECT_ERROR(cipher.decrypt(Base64Helper::encode_base64(Bytes(27)), key), crypto_error::key_error,
               "cipher text is not valid");

  Bytes tag;
  const Bytes ciphertext = AesCrypt::encrypt(sealed, Bytes(32), Bytes(12), tag);
  EXPECT_EQ(AesCrypt::decrypt(ciphertext, Bytes(32), Bytes(12), tag), sealed);
  EXPECT_ERROR(AesCrypt::encrypt(sealed, Bytes(16), Bytes(12), tag), crypto_error::key_error);
  EXPECT_ERROR(AesCrypt::decrypt(ciphertext, Bytes(32), Bytes(12), Bytes(12)), crypto_error::key_error);
}

}  // namespace
}  // namespace drovan::test
