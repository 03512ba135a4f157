#include "core/logging.h"

#include <thread>

#include <gmock/gmock.h>

#include "core/enums.h"
#include "core/record_limit.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace drovan {
namespace {

using test::LogCapture;
using testing::ElementsAre;

TEST(Logging, ALineIsWrittenOnceWithItsTimeStamp) {
  const LogCapture log;
  init_logging();
  init_logging();
  SYLVAN_LOG(warning, broker_error::log_level_changed);
  EXPECT_THAT(log.text(), testing::MatchesRegex(R"(\[[0-9]{4}(-[0-9]{2}){2} [0-9]{2}(:[0-9]{2}){2}\.[0-9]{6}] )"
                                                "WARNING.3054.: Log level changed by user\n"));
}

TEST(Logging, ArgumentsAreWrittenAsTextOnOneLine) {
  const char* const null = nullptr;
  EXPECT_EQ(
      build_debug_message("C", "t", true, -7, QoS::durable, Writable::config, make_error_code(orn_error::empty_name),
                          std::filesystem::path("a&\"b"), std::string("x\r\ny")),
      R"( C: t, 1, -7, Durable, 2, orn error:9016, "a&&&"b", x\r\ny)");
  EXPECT_EQ(build_debug_message("C", "t", 1, null, 2), " C: t, 1, ");
}

TEST(Logging, ThresholdsFilterEachChannelBeforeArgumentsAreEvaluated) {
  const LogCapture log(DebugLevel::l2, LoggingLevel::error);
  int evaluated = 0;
  SYLVAN_LOG(warning, orn_error::unknown_error, ++evaluated);
  SYLVAN_LOG(fatal, orn_error::unknown_error, ++evaluated);
  SYLVAN_DEBUG(l3, "Stream", "rrid", ++evaluated);
  SYLVAN_DEBUG(l2, "Stream", "rrid", ++evaluated);
  log_message(LoggingLevel::info, orn_error::unknown_error);
  log_message_internal(LogLevel::warning, std::stringstream("quiet"));
  log_message_internal(LogLevel::error, std::stringstream("hello"));
  log_debug_message(std::stringstream(" on"));
  set_debug_level(DebugLevel::no);
  log_debug_message(std::stringstream(" off"));
  EXPECT_THAT(log.lines(), ElementsAre("FATAL(9007): Unknown error, 1", "DEBUG(2) Stream: rrid, 2", "ERROR SDKhello",
                                       "DEBUG SDK on"));
}

TEST(Logging, LinesOfDifferentThreadsAndChannelsNeverMix) {
  const LogCapture log(DebugLevel::l1);
  const auto write = [] {
    for (int i = 0; i < 200; ++i) {
      SYLVAN_LOG(info, orn_error::unknown_error, "a");
      SYLVAN_DEBUG(l1, "B", "b");
    }
  };
  { const std::jthread threads[] = {std::jthread(write), std::jthread(write), std::jthread(write)}; }
  EXPECT_THAT(log.lines(),
              testing::AllOf(testing::SizeIs(1200),
                             testing::Each(testing::AnyOf("INFO(9007): Unknown error, a", "DEBUG(1) B: b"))));
}

TEST(Logging, LevelWords) {
  EXPECT_EQ(to_logging_level("Fatal"), LoggingLevel::fatal);
  EXPECT_EQ(to_debug_level("L5"), DebugLevel::l5);
  EXPECT_ERROR(to_logging_level("Warn"), config_error::illegal_command_line_option, "Illegal logging level: Warn");
  EXPECT_ERROR(to_debug_level("L6"), config_error::illegal_command_line_option, "Illegal debug level: L6");
  EXPECT_EQ(orn_log_level_to_log_options("DEBUG").debug_level, DebugLevel::l5);
  EXPECT_EQ(orn_log_level_to_log_options("error").level, LoggingLevel::error);
  EXPECT_EQ(orn_log_level_to_log_options("verbose").level, LoggingLevel::info);
  EXPECT_EQ(to_orn_sdk_log_level(LoggingLevel::error, DebugLevel::l2), LogLevel::debug);
  EXPECT_EQ(log_level_to_string(LoggingLevel{7}), "info");
  EXPECT_EQ(debug_level_to_string(DebugLevel{9}), "no");
}

/// A destination stays for good, so these run in a process of their own.
[[noreturn]] void log_to_file_and_exit(const std::string& file) {
  set_logging_options({.log_file = file});
  SYLVAN_LOG(info, orn_error::unknown_error, "marker");
  std::_Exit(0);
}

TEST(LoggingDeathTest, AFileReplacesStandardErrorUnlessItCannotBeOpened) {
  const test::TempDir dir;
  test::write_text(dir / "log", "old\n");
  EXPECT_EXIT(log_to_file_and_exit(dir / "log"), testing::ExitedWithCode(0), testing::Eq(""));
  EXPECT_THAT(test::read_text(dir / "log"), testing::MatchesRegex("old\n.*marker\n"));
  EXPECT_EXIT(log_to_file_and_exit(dir / "missing/log"), testing::ExitedWithCode(0), "3034.*missing/log.*marker");
}

TEST(RecordLimit, WritesTheFirstFewOfEachKindAndThenCountsTheRestOncePerInterval) {
  LogCapture log;
  {
    RecordLimit limit("/downstream/peer", std::chrono::milliseconds(30));
    const auto write = [&](std::string_view kind, int count) {
      for (int record = 0; record < count; ++record) {
        SYLVAN_LOG_LIMITED(limit, kind, error, broker_error::internal_error, kind, record);
      }
    };
    write("unknown rid", 1000);
    write("unknown sid", 2);
    EXPECT_EQ(log.count("unknown rid"), RecordLimit::burst);
    EXPECT_EQ(log.count("unknown sid"), 2U);
    EXPECT_FALSE(log.contains("left out"));

    ASSERT_TRUE(test::eventually([&] { return limit.is_quiet(); }));
    write("unknown rid", 7);
    EXPECT_TRUE(
        log.contains("WARNING(1036): Records that a peer has caused were left out, /downstream/peer, "
                     "unknown rid, 995"));
    EXPECT_EQ(log.count("ERROR(3019): Internal error, unknown rid, 0"), 2U);  // a new interval writes whole again
  }
  EXPECT_TRUE(log.contains("left out, /downstream/peer, unknown rid, 2"));
  EXPECT_EQ(log.count("left out"), 2U);
}

}  // namespace
}  // namespace drovan
