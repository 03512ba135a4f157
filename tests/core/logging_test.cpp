#include "core/logging.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/enums.h"
#include "core/file_descriptor.h"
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
  std::exit(0);
}

TEST(LoggingDeathTest, AFileReplacesStandardErrorUnlessItCannotBeOpened) {
  const test::TempDir dir;
  test::write_text(dir / "log", "old\n");
  EXPECT_EXIT(log_to_file_and_exit(dir / "log"), testing::ExitedWithCode(0), testing::Eq(""));
  EXPECT_THAT(test::read_text(dir / "log"), testing::MatchesRegex("old\n.*marker\n"));
  EXPECT_EXIT(log_to_file_and_exit(dir / "missing/log"), testing::ExitedWithCode(0), "3034.*missing/log.*marker");
}

/// The number that follows `prefix` in `line`, if `line` starts so.
std::optional<std::uint64_t> number_after(std::string_view line, std::string_view prefix) {
  std::uint64_t number = 0;
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return number;
}

// A pipe that nobody drains takes a few lines and then no more. The writers go on all the same; what does not fit is
// dropped and counted, and once the pipe drains the count comes first and what was kept follows, in order.
TEST(Logging, AWriterNeverWaitsForADestinationThatTakesNothing) {
  constexpr std::uint64_t records = 50'000;
  init_logging();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const FileDescriptor reading(ends[0]);
  const FileDescriptor standard_error(::dup(STDERR_FILENO));
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);

  std::atomic<bool> written = false;
  std::jthread writer([&] {
    for (std::uint64_t i = 0; i < records; ++i) SYLVAN_LOG(info, orn_error::unknown_error, i);
    written = true;
  });
  const bool written_unread = test::eventually([&] { return written.load(); });
  std::string text;
  std::jthread reader([&] {
    char block[64 * 1024];
    for (ssize_t count; (count = ::read(reading.get(), block, sizeof block)) > 0;) text.append(block, count);
  });
  writer.join();
  flush_log();
  SYLVAN_LOG(info, orn_error::unknown_error, "after");
  flush_log();
  ::dup2(standard_error.get(), STDERR_FILENO);  // the pipe's last writer goes, and the reader comes to its end
  reader.join();

  EXPECT_TRUE(written_unread);
  std::uint64_t kept = 0;
  std::uint64_t dropped = 0;
  std::uint64_t previous = 0;
  bool in_order = true;
  std::string last;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    last = line.substr(line.find("] ") + 2);
    if (const auto number = number_after(last, "INFO(9007): Unknown error, ")) {
      in_order = in_order && (kept == 0 || *number > previous);
      previous = *number;
      ++kept;
    } else if (const auto count = number_after(last,
                                               "WARNING(3077): Log records dropped, since their destination fell "
                                               "behind, ")) {
      dropped += *count;
    }
  }
  EXPECT_GT(dropped, 0U);
  EXPECT_EQ(kept + dropped, records);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(last, "INFO(9007): Unknown error, after");
}

// What a process writes last, before it ends, is what its operator most needs, a fatal record above all: it is
// written whether the process exits or aborts, in a process of its own and in a child forked from a process that logs.
TEST(LoggingDeathTest, TheLastLinesBeforeTheEndAreWritten) {
  for (const char* style : {"threadsafe", "fast"}) {
    SCOPED_TRACE(style);
    GTEST_FLAG_SET(death_test_style, style);
    {
      const LogCapture parent;
      SYLVAN_LOG(info, orn_error::unknown_error, "the parent has logged");
    }
    EXPECT_EXIT(
        {
          SYLVAN_LOG(info, orn_error::unknown_error, "last words");
          std::exit(3);
        },
        testing::ExitedWithCode(3), "INFO\\(9007\\): Unknown error, last words\n");
    EXPECT_DEATH(
        {
          SYLVAN_LOG(fatal, broker_error::initialization_failed, "last words");
          std::abort();
        },
        "FATAL\\(3060\\): Initialization failed, last words\n");
  }
}

// A process of its own, which has written no line yet when it forks: the log's thread has not started.
TEST(LoggingDeathTest, AChildForkedBeforeTheFirstLineWritesItsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        init_logging();
        if (const pid_t child = ::fork(); child == 0) {
          SYLVAN_LOG(info, orn_error::unknown_error, "from the child");
          std::exit(0);
        } else {
          int status = -1;
          ::waitpid(child, &status, 0);
          std::exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 3 : 4);
        }
      },
      testing::ExitedWithCode(3), "INFO\\(9007\\): Unknown error, from the child\n");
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

// Ten peers, each within its own limit, write no more than a few do, and what they leave out is counted once.
TEST(RecordLimit, AllPeersTogetherWriteTheFirstFewOfEachKindAndCountTheRest) {
  LogCapture log;
  RecordLimit in_all("all peers together", std::chrono::milliseconds(30), 3);
  {
    std::vector<std::unique_ptr<RecordLimit>> peers;
    for (int peer = 0; peer < 10; ++peer) {
      peers.push_back(
          std::make_unique<RecordLimit>("peer" + std::to_string(peer), RecordLimit::default_interval, in_all));
      for (unsigned record = 0; record <= RecordLimit::burst; ++record) {
        SYLVAN_LOG_LIMITED(*peers.back(), "unknown rid", error, broker_error::internal_error, "unknown rid");
      }
    }
    EXPECT_EQ(log.count("unknown rid"), 3U);  // of the 50 that the peers' own limits let through
  }
  // Each peer counts the one that its own limit left out; three of those counts are written, and the limit of all
  // keeps the other seven.
  EXPECT_EQ(log.count("Records that a peer has caused were left out, peer"), 3U);
  ASSERT_TRUE(test::eventually([&] { return in_all.is_quiet(); }));
  RecordLimit later("peer10", RecordLimit::default_interval, in_all);
  SYLVAN_LOG_LIMITED(later, "unknown rid", error, broker_error::internal_error, "unknown rid");
  EXPECT_TRUE(
      log.contains("WARNING(1036): Records that a peer has caused were left out, all peers together, "
                   "unknown rid, 54"));
}

}  // namespace
}  // namespace drovan
