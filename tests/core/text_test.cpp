#include <limits>

#include "core/base64.h"
#include "core/string_utils.h"
#include "core/url.h"
#include "support/expect_error.h"

namespace drovan {
namespace {

using namespace string_utils;
using namespace url_helper;
using Bytes = std::vector<unsigned char>;

TEST(StrictConversion, AcceptsOnlyTheCanonicalForm) {
  EXPECT_EQ(strict_stoull("18446744073709551615"), std::numeric_limits<unsigned long long>::max());
  EXPECT_EQ(strict_stoi("-2147483648"), std::numeric_limits<int>::min());
  EXPECT_EQ(strict_stol("0"), 0);
  for (const char* text : {"00", " 1", "1 ", "+1", "-1", "1x", "-1000000000000000000"}) {
    EXPECT_ERROR(strict_stoull(text), broker_error::string_conversion_error, "invalid value") << text;
  }
  for (const char* text : {"", "x", "2147483648"}) {
    EXPECT_ERROR(strict_stoi(text), broker_error::string_conversion_error, "parsing failed") << text;
  }
}

TEST(PercentEncoding, GoesBothWaysAndRefusesBrokenEscapes) {
  EXPECT_EQ(string_escape("aZ9 /-\xC3\xBC"), "aZ9%20%2F%2D%C3%BC");
  EXPECT_EQ(string_unescape("a%41%6a+%00"), std::string("aAj+\0", 5));
  for (const char* text : {"%", "a%4", "%4g", "%-1"}) {
    EXPECT_ERROR(string_unescape(text), broker_error::string_conversion_error) << text;
  }
}

TEST(Url, SplitsIntoItsParts) {
  const std::pair<const char*, UrlInfo> cases[] = {
      {"HTTPS://host", {"https", "host", 443, ""}},
      {"http://host:8080/a:b?c[]=1", {"http", "host", 8080, "/a:b?c[]=1"}},
      {"http://[::1]:81/conn", {"http", "::1", 81, "/conn"}},
      {"http://[::1]/", {"http", "::1", 80, "/"}},
  };
  for (const auto& [url, parts] : cases) EXPECT_EQ(parse_url(url, true), parts) << url;
}

TEST(Url, SaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"host:80", "No protocol found"},
      {"://host:80", "Invalid protocol specified"},
      {"ftp://host:80", "Unsupported protocol specified"},
      {"http://[::1]/a:80", "No port found"},
      {"http://host:080", "String conversion error: invalid value - port"},
      {"http://:80", "No host found"},
      {"http:// host:80", "Invalid host specified"},
      {"http://[1.2.3.4]:80", "Invalid host specified"},
      {"http://a[::1]:80", "Invalid IPv6 address"},
  };
  for (const auto& row : cases) EXPECT_ERROR(parse_url(row.first, false), broker_error::url_parse_error, row.second);
  EXPECT_THROW(parse_url("http://host:65536", false), std::bad_cast);
}

TEST(Url, SplitsAQueryWithTheFirstOfANameWinning) {
  const std::map<std::string, std::string> expected{{"", ""}, {"a", "1"}, {"b", "2=%33"}, {"c", "c"}};
  EXPECT_EQ(split_query("a=1&b=2=%33&a=9&c&"), expected);
}

TEST(Base64, GoesBothWaysInBothAlphabets) {
  const std::tuple<Bytes, const char*, const char*> cases[] = {
      {{}, "", ""}, {{1}, "AQ==", "AQ"}, {{0xFB, 0xFF}, "+/8=", "-_8"}, {{'f', 'o', 'o', 'b'}, "Zm9vYg==", "Zm9vYg"}};
  for (const auto& [bytes, standard, url] : cases) {
    EXPECT_EQ(Base64Helper::encode_base64(bytes), standard);
    EXPECT_EQ(Base64Helper::url_encode_base64(bytes), url);
    EXPECT_EQ(Base64Helper::decode_base64(standard), bytes);
    EXPECT_EQ(Base64Helper::url_decode_base64(url), bytes);
    EXPECT_EQ(Base64Helper::url_decode_base64(standard), bytes);
  }
}

TEST(Base64, YieldsNothingForForeignText) {
  for (const char* text : {"AQ", "-_8=", "Zm9vY!==", "AQ==AQ==", "A==="}) {
    EXPECT_EQ(Base64Helper::decode_base64(text), Bytes()) << text;
  }
  EXPECT_ERROR(Base64Helper::url_decode_base64("AAAAA"), broker_error::base64_error);
}

}  // namespace
}  // namespace drovan
