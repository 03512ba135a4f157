#include "core/line_queue.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_descriptor.h"
#include "support/temp_dir.h"

namespace drovan {
namespace {

/// "line 00042 ...\n", 64 bytes in all.
std::string numbered_line(int number) {
  char text[65];
  std::snprintf(text, sizeof text, "line %05d %052d\n", number, 0);
  return text;
}

std::string numbered_lines(int count) {
  std::string text;
  for (int number = 0; number < count; ++number) text += numbered_line(number);
  return text;
}

TEST(LineQueue, WritesLinesInTheirOrderToEachDestinationOfTheirTime) {
  const test::TempDir dir;
  const auto first = LogDestination::open_file(dir / "first");
  const auto second = LogDestination::open_file(dir / "second");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(LogDestination::open_file(dir / "missing/log"));
  LineQueue queue;
  queue.change_destinations([&](LogDestinations& destinations) { destinations = {first, second}; });
  for (int number = 0; number < 1000; ++number) queue.push(numbered_line(number));
  queue.change_destinations([&](LogDestinations& destinations) { destinations = {second}; });
  queue.push("after\n");
  queue.flush();
  EXPECT_EQ(test::read_text(dir / "first"), numbered_lines(1000));
  EXPECT_EQ(test::read_text(dir / "second"), numbered_lines(1000) + "after\n");
}

bool ends_with_line_holding(const std::string& text, std::string_view part) {
  if (!text.ends_with('\n')) return false;
  const std::string_view body(text.data(), text.size() - 1);
  const auto start = body.rfind('\n');
  return body.substr(start == std::string_view::npos ? 0 : start + 1).find(part) != std::string_view::npos;
}

/// The read end of a pipe that nobody drains until the test says so.
class Pipe {
 public:
  explicit Pipe(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) == 0) reader_ = FileDescriptor::open(path, O_RDONLY | O_NONBLOCK, 0);
  }

  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return static_cast<bool>(reader_); }

  /// Reads until `done` holds for what has been read, for at most ten seconds.
  std::string read_until(const std::function<bool(const std::string&)>& done) const {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !done(text)) {
      pollfd ready{.fd = reader_.get(), .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 100) != 1) continue;
      char buffer[65536];
      const ssize_t count = ::read(reader_.get(), buffer, sizeof buffer);
      if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
  }

 private:
  std::filesystem::path path_;
  FileDescriptor reader_;
};

/// The numbered lines of `text` in their order, and the sum of the counts of left-out lines that it holds.
struct Accounted {
  std::vector<int> numbers;
  int dropped = 0;
  bool is_well_formed = true;
};

Accounted account_for(std::string_view text) {
  Accounted accounted;
  for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string_view::npos; begin = end + 1) {
    const std::string_view line = text.substr(begin, end - begin);
    int number = -1;
    if (line.starts_with("line ")) {
      std::from_chars(line.data() + 5, line.data() + 10, number);
      accounted.numbers.push_back(number);
    } else if (line.find("WARNING(3077)") != std::string_view::npos) {
      std::from_chars(line.data() + line.rfind(' ') + 1, line.data() + line.size(), number);
      accounted.dropped += number;
    } else {
      accounted.is_well_formed = false;
    }
  }
  return accounted;
}

// A destination that takes nothing holds up no writer and no flush for longer than it stalls; every line that does
// not reach it is counted after the lines written before it, and none is written twice or out of its order. Under
// load the queue may find the destination stalled more than once, and count each time.
TEST(LineQueue, AFullQueueDropsAndCountsWhileItsDestinationTakesNothing) {
  const test::TempDir dir;
  const Pipe pipe(dir / "pipe");
  ASSERT_TRUE(pipe.is_open());
  const auto destination = LogDestination::open_file(pipe.path());
  ASSERT_TRUE(destination);

  LineQueue queue;
  queue.change_destinations([&](LogDestinations& destinations) { destinations = {destination}; });
  // What the writing thread holds, what the pipe holds and a full queue are fewer than this.
  constexpr int pushed = 3 * static_cast<int>(LineQueue::max_queued_lines);
  for (int number = 0; number < pushed; ++number) queue.push(numbered_line(number));
  queue.flush();

  // Everything is read, so that the writing thread never waits for the pipe when the queue ends.
  const std::string text = pipe.read_until([&](const std::string& read) {
    const Accounted so_far = account_for(read);
    return static_cast<int>(so_far.numbers.size()) + so_far.dropped >= pushed;
  });
  const Accounted accounted = account_for(text);
  EXPECT_TRUE(accounted.is_well_formed);
  EXPECT_TRUE(std::ranges::is_sorted(accounted.numbers) &&
              std::ranges::adjacent_find(accounted.numbers) == accounted.numbers.end());
  EXPECT_GT(accounted.dropped, 0);
  EXPECT_EQ(static_cast<int>(accounted.numbers.size()) + accounted.dropped, pushed);
  EXPECT_TRUE(ends_with_line_holding(text, "WARNING(3077)") || accounted.numbers.back() == pushed - 1);
}

}  // namespace
}  // namespace drovan
