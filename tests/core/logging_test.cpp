#include "core/logging.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/enums.h"
#include "core/file_descriptor.h"
#include "core/record_limit.h"
#include "core/scope_guard.h"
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
  EXPECT_EQ(build_debug_message("C", "t", true, -7, QoS::durable, Writable::config,
                                make_error_code(orn_error::node_not_writable), std::filesystem::path("a&\"b"),
                                std::string("x\r\ny")),
            R"( C: t, 1, -7, Durable, 2, orn error:9015, "a&&&"b", x\r\ny)");
  EXPECT_EQ(build_debug_message("C", "t", 1, null, 2), " C: t, 1, ");
  // What a peer chose can neither start a line for a reader that knows Unicode nor steer a terminal.
  EXPECT_EQ(build_debug_message("C", "t", std::string("me\u2028ter\u2029\x1b[31m\x7f\tok\u00e9\u200b")),
            " C: t, me\\u2028ter\\u2029\\x1b[31m\\x7f\tok\u00e9\u200b");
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

TEST(Logging, TheEngineAndLinkScalesNameEachSeverityAlike) {
  for (const auto level : {LoggingLevel::fatal, LoggingLevel::error, LoggingLevel::warning, LoggingLevel::info}) {
    const auto word = log_level_to_string(level);
    EXPECT_EQ(orn_log_level_to_string(to_orn_sdk_log_level(level, DebugLevel::no)), word);
    EXPECT_EQ(parse_orn_log_level(word), to_orn_sdk_log_level(level, DebugLevel::no)) << word;
  }
  const std::pair<const char*, std::optional<LogLevel>> words[] = {
      {"NONE", LogLevel::none},   {"Warn", LogLevel::warning}, {"WARNING", LogLevel::warning},
      {"debug", LogLevel::debug}, {"verbose", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& [word, level] : words) EXPECT_EQ(parse_orn_log_level(word), level) << word;
}

/// A destination stays for good, so these run in a child forked for them, which sees the test's folders. Such a child
/// ends without the checks of a sanitizer at exit: they would find the parent's threads in their records, not running.
[[noreturn]] void log_to_file_and_exit(const std::string& file) {
  set_logging_options({.log_file = file});
  SYLVAN_LOG(info, orn_error::unknown_error, "marker");
  flush_log();
  std::_Exit(0);
}

TEST(LoggingDeathTest, AFileReplacesStandardErrorUnlessItCannotBeOpened) {
  GTEST_FLAG_SET(death_test_style, "fast");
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

/// Standard error is a pipe while it lives, which nobody reads until `read_to_end`.
class UnreadStandardError {
 public:
  UnreadStandardError() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    reading_ = FileDescriptor(ends[0]);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  ~UnreadStandardError() {
    restore();
    if (reader_.joinable()) reader_.join();
  }
  UnreadStandardError(const UnreadStandardError&) = delete;
  UnreadStandardError& operator=(const UnreadStandardError&) = delete;

  /// Starts reading.
  void drain() {
    reader_ = std::jthread([this] {
      char block[64 * 1024];
      for (ssize_t count; (count = ::read(reading_.get(), block, sizeof block)) > 0;) text_.append(block, count);
    });
  }

  /// Once what was logged has been written, puts standard error back and returns what the pipe took.
  std::string read_to_end() {
    if (!reader_.joinable()) drain();
    flush_log();
    restore();  // the pipe's last writer goes, and the reader comes to its end
    reader_.join();
    return text_;
  }

 private:
  void restore() {
    if (standard_error_) ::dup2(standard_error_.get(), STDERR_FILENO);
    standard_error_ = FileDescriptor();
  }

  FileDescriptor reading_;
  FileDescriptor standard_error_{::dup(STDERR_FILENO)};
  std::jthread reader_;
  std::string text_;
};

/// What the log's lines say: the numbers of the lines kept whose body is `prefix` and a number, and the sum of the
/// counts of lines dropped. Lines cut short count for neither.
struct LogSummary {
  LogSummary(const std::string& text, std::string_view prefix, std::string_view suffix = "") {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const auto body_at = line.find("] ");
      last = body_at == std::string::npos ? line : line.substr(body_at + 2);
      const bool is_whole = std::string_view(last).ends_with(suffix);
      if (const auto number = number_after(std::string_view(last).substr(0, last.size() - suffix.size()), prefix);
          number && is_whole) {
        in_order = in_order && (kept.empty() || *number > kept.back());
        kept.push_back(*number);
      } else if (const auto count = number_after(last,
                                                 "WARNING(3077): Log records dropped, since their destination fell "
                                                 "behind, ")) {
        dropped += *count;
      }
    }
  }

  std::vector<std::uint64_t> kept;
  std::uint64_t dropped = 0;
  bool in_order = true;
  std::string last;
};

// A pipe that nobody drains takes a few lines and then no more. The writers go on all the same; what does not fit is
// dropped and counted, and once the pipe drains, what was kept comes in order and the count follows it, though no
// line comes after.
TEST(Logging, AWriterNeverWaitsForADestinationThatTakesNothing) {
  constexpr std::uint64_t records = 50'000;
  init_logging();
  UnreadStandardError pipe;
  std::atomic<bool> written = false;
  std::jthread writer([&] {
    for (std::uint64_t i = 0; i < records; ++i) SYLVAN_LOG(info, orn_error::unknown_error, i);
    written = true;
  });
  const bool written_unread = test::eventually([&] { return written.load(); });
  writer.join();
  const LogSummary log(pipe.read_to_end(), "INFO(9007): Unknown error, ");

  EXPECT_TRUE(written_unread);
  EXPECT_GT(log.dropped, 0U);
  EXPECT_EQ(log.kept.size() + log.dropped, records);
  EXPECT_TRUE(log.in_order);
  EXPECT_THAT(log.last, testing::StartsWith("WARNING(3077)"));
}

// A line can be as long as a text that a peer chose. What waits for a destination that takes nothing is bounded in
// bytes too: a few megabytes, not as many lines of any length.
TEST(Logging, WhatWaitsForTheDestinationIsBoundedInBytes) {
  constexpr std::uint64_t records = 64;
  init_logging();
  UnreadStandardError pipe;
  const std::string long_text(256 << 10, 'x');
  for (std::uint64_t i = 0; i < records; ++i) SYLVAN_LOG(info, orn_error::unknown_error, long_text, i);
  const LogSummary log(pipe.read_to_end(), "INFO(9007): Unknown error, " + long_text + ", ");
  EXPECT_EQ(log.kept.size() + log.dropped, records);
  EXPECT_LE(log.kept.size(), 40U);  // the queue and the batch being written hold 4 MiB each
}

/// Standard error becomes a pipe that nobody reads, and the log's thread is stuck in a write to it.
void stop_taking_standard_error() {
  alarm(20);  // a process that hangs ends here, with a signal that the test tells apart
  static const UnreadStandardError* const pipe = new UnreadStandardError;
  (void)pipe;
  // Several times what the pipe holds.
  for (int i = 0; i < 10'000; ++i) SYLVAN_LOG(info, orn_error::unknown_error, "filling", i);
}

// With its destination stuck, the log holds up each of these a moment at most, and the process goes on to its end.
TEST(LoggingDeathTest, ADestinationThatTakesNothingHoldsUpNoStopForkOrFatalRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto fork_a_child = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = -1;
    ::waitpid(child, &status, 0);
  };
  const auto write_a_fatal_record = [] { SYLVAN_LOG(fatal, broker_error::initialization_failed, "stuck"); };
  const struct {
    const char* what;
    void (*before_the_end)();
  } cases[] = {{"a stop", [] {}}, {"a fork", fork_a_child}, {"a fatal record", write_a_fatal_record}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          init_logging();
          stop_taking_standard_error();
          c.before_the_end();
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

/// Logs `line, <number>, end` and flushes the log: one line of those that the test counts.
void log_counted_line(std::uint64_t& number) {
  SYLVAN_LOG(info, orn_error::unknown_error, "line", number++, "end");
  flush_log();
}

// The disk of the log file fills up, and the lines written meanwhile are lost. Once it has room, the file takes lines
// again without being told, and the count of those lost comes first. In a child as `log_to_file_and_exit`.
[[noreturn]] void fill_the_disk_of_the_log_and_empty_it(const std::filesystem::path& disk) {
  alarm(20);
  set_logging_options({.log_file = disk / "log"});
  std::uint64_t number = 0;
  for (; number < 10;) log_counted_line(number);
  {
    const FileDescriptor filler = FileDescriptor::open(disk / "filler", O_WRONLY | O_CREAT);
    const std::string block(4096, 'f');
    while (!filler.write_all(block)) {
    }
  }
  for (int i = 0; i < 50; ++i) log_counted_line(number);
  std::filesystem::remove(disk / "filler");
  const bool counted = test::eventually([&] {
    log_counted_line(number);
    return test::read_text(disk / "log").find("WARNING(3077)") != std::string::npos;
  });
  for (int i = 0; i < 10; ++i) log_counted_line(number);
  std::_Exit(counted ? 0 : 1);
}

TEST(LoggingDeathTest, ALogFileWhoseDiskFillsUpIsWrittenAgainOnceThereIsRoom) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const test::TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=128k") != 0) {
    GTEST_SKIP() << "a small filesystem cannot be mounted here: " << std::strerror(errno);
  }
  const ScopeExit unmount([&] { ::umount2(dir.path().c_str(), MNT_DETACH); });
  EXPECT_EXIT(fill_the_disk_of_the_log_and_empty_it(dir.path()), testing::ExitedWithCode(0), "");
  const LogSummary log(test::read_text(dir / "log"), "INFO(9007): Unknown error, line, ", ", end");
  EXPECT_GT(log.dropped, 0U);
  EXPECT_TRUE(log.in_order);
  ASSERT_FALSE(log.kept.empty());
  EXPECT_EQ(log.kept.size() + log.dropped, log.kept.back() + 1);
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

// Strangers that use up the limit of all peers leave the operator's local links the limit of their own.
TEST(RecordLimit, StrangersCannotUseUpWhatTheLogSaysOfLocalLinks) {
  // The limits of all peers live as long as the process: what an earlier run of this test wrote counts for an interval.
  ASSERT_TRUE(
      test::eventually([] { return RecordLimit::in_all().is_quiet() && RecordLimit::operators_in_all().is_quiet(); }));
  LogCapture log;
  std::vector<std::unique_ptr<RecordLimit>> strangers;
  for (int peer = 0; peer < 20; ++peer) {
    strangers.push_back(std::make_unique<RecordLimit>("192.0.2." + std::to_string(peer)));
    for (unsigned record = 0; record < RecordLimit::burst; ++record) {
      SYLVAN_LOG_LIMITED(*strangers.back(), "refused hello of the test", warning, broker_error::internal_error,
                         "stranger");
    }
  }
  EXPECT_EQ(log.count("stranger"), RecordLimit::burst_in_all);
  RecordLimit local("127.0.0.1", RecordLimit::default_interval, RecordLimit::operators_in_all());
  SYLVAN_LOG_LIMITED(local, "refused hello of the test", warning, broker_error::internal_error, "operator");
  EXPECT_EQ(log.count("operator"), 1U);
}

}  // namespace
}  // namespace drovan
