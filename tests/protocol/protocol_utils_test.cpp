/*
 * Checks the text form of byte values: an escape character, "bytes:" and base64, padded in the
 * standard alphabet and unpadded in the URL one.
 */
#include "protocol/protocol_utils.h"

#include "support/expect_error.h"

namespace drovan::protocol_utils {
namespace {

TEST(ByteValues, TravelBehindAPrefixInEitherAlphabet) {
  // These bytes split into the six-bit groups 62, 63 and 60; the first two are where the alphabets
  // differ.
  const std::vector<unsigned char> bytes{0xFB, 0xFF};
  EXPECT_EQ(encode_binary(bytes), "\033bytes:+/8=");
  EXPECT_EQ(url_encode_binary(bytes), "\033bytes:-_8");
  EXPECT_EQ(decode_binary("\033bytes:+/8="), bytes);
  EXPECT_EQ(url_decode_binary("\033bytes:-_8"), bytes);
  EXPECT_EQ(encode_binary({}), "");
}

TEST(ByteValues, DamageIsAnErrorButEmptinessIsNot) {
  for (const auto decode : {decode_binary, url_decode_binary}) {
    EXPECT_TRUE(decode("").empty());
    EXPECT_TRUE(decode("\033bytes:").empty());
    EXPECT_ERROR(decode("bytes:YWJj"), broker_error::base64_error, "expected binary prefix not found");
    // In turn: a foreign character, an impossible length, padding in the middle, nothing but
    // padding.
    for (const std::string damaged : {"YWJj!WJj", "YWJjY", "YQ==YWJj", "===="}) {
      EXPECT_ERROR(decode("\033bytes:" + damaged), broker_error::base64_error) << damaged;
    }
  }
}

}  // namespace
}  // namespace drovan::protocol_utils
