#include "core/error.h"

#include <boost/assert.hpp>
#include <gmock/gmock.h>

#include "support/log_capture.h"

namespace drovan {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

TEST(Error, EachCategoryHasATextForExactlyItsRange) {
  const struct {
    const std::error_category& category;
    std::string name;
    int first, last;
    std::string unknown;
  } cases[] = {
      {network_error_category(), "networking error", 1000, 1037, "<Unknown network error>"},
      {config_error_category(), "configuration error", 2000, 2007, "<Unknown config error>"},
      {broker_error_category(), "broker error", 3000, 3084, "<Unknown broker error>"},
      {crypto_error_category(), "crypto error", 4000, 4009, "<Unknown crypto error>"},
      {dsa_protocol_error_category(), "dsa protocol error", 5000, 5006, "<Unknown dsa protocol error>"},
      {node_error_category(), "node error", 6000, 6013, "<Unknown node error>"},
      {redo_log_error_category(), "redo log error", 0, 11, "<Unknown redo log error>"},
      {orn_error_category(), "orn error", 9000, 9022, "<Unknown orn error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.category.name(), c.name);
    for (int value = c.first - 1; value <= c.last + 1; ++value) {
      EXPECT_EQ(c.category.message(value) == c.unknown, value < c.first || value > c.last) << value;
    }
  }
}

TEST(Error, ExceptionJoinsMessageAndDetail) {
  EXPECT_STREQ(exception(orn_error::path_not_found).what(), "Path not found");
  EXPECT_STREQ(exception(orn_error::path_not_found, "").what(), "Path not found: ");
  const exception failure(orn_error::illegal_variant_operation, "not a bool");
  EXPECT_STREQ(failure.what(), "Illegal Variant operation: not a bool");
  EXPECT_EQ(failure.code().value(), 9013);
  EXPECT_EQ(failure.detail(), "not a bool");
}

std::error_code handled(void (*thrower)()) {
  try {
    thrower();
  } catch (...) {
    return handle_exception();
  }
  return {};
}

TEST(Error, HandleExceptionClassifiesAndLogs) {
  const test::LogCapture log;
  EXPECT_EQ(handled([] { throw exception(broker_error::file_not_found, "a.json"); }), broker_error::file_not_found);
  EXPECT_EQ(handled([] { throw std::runtime_error("boom"); }), orn_error::internal_error);
  EXPECT_EQ(handled([] { throw 7; }), orn_error::unknown_error);
  EXPECT_EQ(handled([] { BOOST_ASSERT_MSG(1 > 2, "why"); }), broker_error::boost_assertion_failed);
  EXPECT_THAT(
      log.lines(),
      ElementsAre("ERROR(3022): File not found, a.json", "ERROR(9018): Internal error, boom",
                  "ERROR(9007): Unknown error",
                  MatchesRegex("ERROR.3055.: Boost assertion failed, .*error_test.cpp:[0-9]+ - .*: 1 > 2 - why")));
}

}  // namespace
}  // namespace drovan
