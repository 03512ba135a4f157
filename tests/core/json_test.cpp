/*
 * Checks JSON parsing and writing through Variant and through rapidjson documents, which have to
 * agree with each other. The tests cover the one written form of each value, the predicted size,
 * random round trips, refused input, and misuse of the writer, which throws.
 */
#include <bit>
#include <cmath>
#include <random>

#include <gmock/gmock.h>

#include "core/json_document.h"
#include "support/expect_error.h"
#include "support/log_capture.h"

namespace drovan {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, WritesWhatItReadsInOneForm) {
  // Members starting with "$" move to the front, and the first of two equal names wins. Integers
  // beyond 64 bits turn into doubles: 2^64 - 1 stays exact, 2^64 is rounded. Numbers too small for
  // a double become zero and keep their sign. Each undecodable byte turns into one U+FFFD, so a
  // lone surrogate gives three. Text after a zero byte is ignored.
  const std::pair<std::string, std::string> cases[] = {
      {R"( {"b":1, "$is":2, "$base":[], "b":3} )", R"({"$is":2,"$base":[],"b":1})"},
      {"[-0,-0.0,-5,5.0,1e21,1.5e-7,982.4023684587937]", "[0,-0.0,-5,5.0,1e21,1.5e-7,982.4023684587937]"},
      {"[18446744073709551615,18446744073709551616]", "[18446744073709551615,18446744073709552000.0]"},
      {"[-9223372036854775808,-9223372036854775809]", "[-9223372036854775808,-9223372036854776000.0]"},
      {"[1e-400,-1e-99999999999,0." + std::string(400, '0') + "1e5]", "[0.0,-0.0,0.0]"},
      {R"({"a\u0000b":"\u001b\u0000\n\"\\\/\u00e9\ud83d\ude00"})", R"({"a\u0000b":"\u001B\u0000\n\"\\/é😀"})"},
      {R"("\udc00")", "\"\uFFFD\uFFFD\uFFFD\""},
      {"\"\xC0\x80 \xF4\x90 \xE2\x82\"", "\"\uFFFD\uFFFD \uFFFD\uFFFD \uFFFD\uFFFD\""},
      {std::string("null\0junk", 9), "null"},
      {nested(256), nested(256)},
  };
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(text);
    const Variant value = json_parse(text);
    EXPECT_EQ(to_json_string(value), written);
    EXPECT_EQ(json_size(value), written.size());
    EXPECT_LE(json_size(value, written.size()), written.size());
    // Given a limit, json_size may stop counting early, but its result must still tell whether the
    // text fits. For "null" a limit of 4 gives at most 4, and a limit of 3 gives more than 3.
    EXPECT_GT(json_size(value, written.size() - 1), written.size() - 1);

    rapidjson::Document document = json_parse_document(text);
    Variant converted;
    from_json(document, converted);
    EXPECT_EQ(converted, value);
    from_json(to_json_value(document.GetAllocator(), value), converted);
    EXPECT_EQ(converted, value);
  }
}

TEST(Json, RandomDoublesAndStringsSurviveUnchanged) {
  std::mt19937_64 random(1);
  for (int i = 0; i < 20'000; ++i) {
    // Random bits reach very small and very large doubles alike; infinities and NaN are skipped,
    // as JSON cannot express them. The fixed seed makes a failure repeatable.
    const auto number = std::bit_cast<double>(random());
    if (!std::isfinite(number)) continue;
    std::string text(random() % 40, '\0');
    for (char& byte : text) byte = static_cast<char>(random() % 128);
    const Variant value = Variant::array_of(number, text);
    ASSERT_EQ(json_parse(to_json_string(value)), value) << to_json_string(value);
    ASSERT_EQ(json_size(value), to_json_string(value).size()) << to_json_string(value);
  }
}

TEST(Json, BadTextIsRefusedWithWhereAndWhy) {
  // The number with 400 zeros is 1e399 even after its exponent. Depth 257 is one more than the 256
  // accepted above, and the million open brackets must be refused before they exhaust the stack.
  const std::pair<std::string, std::string> cases[] = {
      {"", "0, The document is empty."},
      {"1 2", "2, The document root must not be followed by other values."},
      {"1.8e308", "Number too big"},
      {"1" + std::string(400, '0') + "e-1", "Number too big"},
      {"[1,]", "Invalid value."},
      {nested(257), "nested too deeply"},
      {std::string(1 << 20, '['), "nested too deeply"},
  };
  const auto detail = [](auto parse) {
    try {
      parse();
    } catch (const exception& failure) {
      EXPECT_EQ(failure.code(), broker_error::json_parse_error);
      return failure.detail();
    }
    // This text contains none of the expected reasons, so input that is accepted fails the check.
    return std::string("no exception");
  };
  for (const auto& [text, why] : cases) {
    const test::LogCapture log;
    EXPECT_THAT(detail([&] { json_parse(text); }), testing::HasSubstr(why));
    EXPECT_THAT(detail([&] { json_parse_document(text); }), testing::HasSubstr(why));
    EXPECT_FALSE(log.contains("ERROR"));
  }
  // The limit depends on the caller: own_file allows nesting that the default refuses.
  EXPECT_NO_THROW(json_parse(nested(1024), JsonDepth::own_file));
}

TEST(Json, MisuseThrowsInsteadOfAborting) {
  std::string buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  // An object expects a name here, not a number. The refused calls leave the writer usable, so
  // EndObject below still succeeds.
  EXPECT_ERROR(writer.Int(1), broker_error::rapidjson_error, "type == kStringType");
  EXPECT_ERROR(writer.EndArray(), broker_error::rapidjson_error);
  EXPECT_ERROR(writer.Double(HUGE_VAL), broker_error::json_writer_error, "Double");
  writer.EndObject();
  // The closed object was the root, and a document has only one.
  EXPECT_ERROR(writer.Null(), broker_error::rapidjson_error, "!hasRoot_");
  EXPECT_ERROR(json_parse_document("5").GetString(), broker_error::rapidjson_error, "IsString()");
}

}  // namespace
}  // namespace drovan
