/*
 * Pins down the error codes, their categories and the exception type built on them. Numbers and
 * texts are repeated here as literals, so that a shifted enumerator or a reworded message fails a
 * test instead of silently changing what the logs say. The last test throws through
 * handle_exception and compares both the code it returns and the lines it logs.
 */
#include "core/error.h"

#include <set>

#include <boost/assert.hpp>
#include <gmock/gmock.h>

#include "support/log_capture.h"

namespace drovan {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

TEST(Error, CodesKeepTheNumbersAndTextsThatLogsShow) {
  const struct {
    std::error_code code;
    int number;
    std::string text;
  } cases[] = {
      {network_error::records_left_out, 1036, "Records that a peer has caused were left out"},
      {network_error::connection_refused, 1037, "Refused a connection"},
      {config_error::option_value_error, 2006, "Option value error"},
      {config_error::unknown_setting, 2007, "Unknown key in broker.json, ignored"},
      {broker_error::boost_assertion_failed, 3055, "Boost assertion failed"},
      {broker_error::broker_json_parse_error, 3059, "broker.json parsing error"},
      {broker_error::initialization_failed, 3060, "Initialization failed"},
      {broker_error::slow_consumer, 3074, "Slow consumer: the peer has stayed far behind what the broker holds for it"},
      {broker_error::network_thread_stalled, 3076,
       "A network thread was held up, and with it every socket that it serves"},
      {broker_error::memory_ceiling_reached, 3078,
       "Memory ceiling reached: nothing new is taken until the broker holds less"},
      {broker_error::memory_ceiling_left, 3079, "Memory below its ceiling again"},
      {crypto_error::ssl_configuration_error, 4007, "SSL configuration error"},
      {dsa_protocol_error::malformed_dsid, 5005, "Malformed DsId"},
      {node_error::value_type_conversion_error, 6009, "ValueType conversion error"},
      {redo_log_error::invalid_data, 0, "Invalid data"},
      {orn_error::unknown_error, 9007, "Unknown error"},
      {orn_error::internal_error, 9018, "Internal error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code.value(), c.number) << c.text;
    EXPECT_EQ(c.code.message(), c.text) << c.number;
  }
}

TEST(Error, EachCategoryHasItsNameAndOneTextPerCode) {
  const struct {
    // A reference, because std::error_category cannot be copied.
    const std::error_category& category;
    std::string name;
    int base;
    std::string unknown;
  } cases[] = {
      {network_error_category(), "networking error", 1000, "<Unknown network error>"},
      {config_error_category(), "configuration error", 2000, "<Unknown config error>"},
      {broker_error_category(), "broker error", 3000, "<Unknown broker error>"},
      {crypto_error_category(), "crypto error", 4000, "<Unknown crypto error>"},
      {dsa_protocol_error_category(), "dsa protocol error", 5000, "<Unknown dsa protocol error>"},
      {node_error_category(), "node error", 6000, "<Unknown node error>"},
      {redo_log_error_category(), "redo log error", 0, "<Unknown redo log error>"},
      {orn_error_category(), "orn error", 9000, "<Unknown orn error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.category.name(), c.name);
    // The values just outside a category's block of 1000 must be unknown to it. For the network
    // category these are 999 and 2000, the latter being where the configuration block begins.
    EXPECT_EQ(c.category.message(c.base - 1), c.unknown);
    EXPECT_EQ(c.category.message(c.base + 1000), c.unknown);
    std::set<std::string> texts;
    int known = 0;
    for (int value = c.base; value < c.base + 1000; ++value) {
      const auto text = c.category.message(value);
      // Gaps in the numbering are allowed; only values with a text of their own are compared.
      if (text == c.unknown) continue;
      ++known;
      EXPECT_TRUE(texts.insert(text).second) << c.name << " repeats " << text;
    }
    // Without this, a category that knows no code at all would pass the loop above.
    EXPECT_GT(known, 0) << c.name;
  }
}

TEST(Error, CodesOfTheSameNumberInTwoCategoriesDiffer) {
  // An std::error_code is equal to another only if both number and category match, so 1037 alone
  // does not identify an error.
  EXPECT_NE(std::error_code(network_error::connection_refused), std::error_code(1037, broker_error_category()));
  // An std::error_code is true only for a nonzero value. The redo log codes start at 0, so
  // invalid_data reads as false in a condition.
  EXPECT_FALSE(std::error_code(redo_log_error::invalid_data));
}

TEST(Error, ExceptionJoinsMessageAndDetail) {
  EXPECT_STREQ(exception(orn_error::path_not_found).what(), "Path not found");
  // An empty detail is still a detail: the separator is written, unlike in the call without one.
  EXPECT_STREQ(exception(orn_error::path_not_found, "").what(), "Path not found: ");
  const exception failure(orn_error::illegal_variant_operation, "not a bool");
  EXPECT_STREQ(failure.what(), "Illegal Variant operation: not a bool");
  EXPECT_EQ(failure.code().value(), 9013);
  EXPECT_EQ(failure.detail(), "not a bool");
}

// handle_exception takes no argument and learns of the failure from the exception being handled,
// so it has to be called inside the catch block. An empty code comes back only if the thrower
// returned normally, which no expectation below accepts.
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
  // Something that is not a std::exception has no text to offer, so its log line ends after the
  // message.
  EXPECT_EQ(handled([] { throw 7; }), orn_error::unknown_error);
  // A failed Boost assertion arrives as an exception with its own code, so the process goes on.
  EXPECT_EQ(handled([] { BOOST_ASSERT_MSG(1 > 2, "why"); }), broker_error::boost_assertion_failed);
  // ElementsAre also demands that there are exactly four lines, one per exception and in that
  // order. The regular expression has to match its whole line; the dots around 3055 stand in for
  // parentheses, and the source line number is left open.
  EXPECT_THAT(
      log.lines(),
      ElementsAre("ERROR(3022): File not found, a.json", "ERROR(9018): Internal error, boom",
                  "ERROR(9007): Unknown error",
                  MatchesRegex("ERROR.3055.: Boost assertion failed, .*error_test.cpp:[0-9]+ - .*: 1 > 2 - why")));
}

}  // namespace
}  // namespace drovan
