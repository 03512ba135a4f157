#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "core/file_descriptor.h"

// The back end of logging: finished lines, their destinations, and the thread that writes them.

namespace drovan {

/// The start of a log line: the local time of `time` in brackets, and a blank.
std::string log_line_stamp(const boost::posix_time::ptime& time);

/// Standard error, or a file appended to. One thread at a time writes to it: the log's own, or in a child forked from
/// the process, the thread that logs. A destination that fails is tried again, a file opened again by its name, no
/// sooner than `retry_period` after; the lines that it missed meanwhile are counted, and the count goes before the
/// first lines that it takes again.
class LogDestination {
 public:
  using Clock = std::chrono::steady_clock;

  /// How soon a destination that failed is tried again.
  static constexpr auto retry_period = std::chrono::seconds(1);

  static std::shared_ptr<LogDestination> standard_error();
  /// Empty where the file cannot be opened.
  static std::shared_ptr<LogDestination> open_file(const std::string& path);
  /// Where standard error's text goes instead, for as long as `tap` returns true; for tests.
  static void set_standard_error_tap(bool (*tap)(std::string_view text));

  const std::string& path() const { return path_; }

  /// Writes `text`, which holds `lines` whole lines. With a deadline it waits for a destination that takes nothing
  /// no longer than that. `progress` counts the bytes that reach it.
  void deliver(std::string_view text, std::uint64_t lines, std::optional<Clock::time_point> deadline,
               std::atomic<std::uint64_t>& progress);

  /// Tries again at once, the next time, a destination that has failed.
  void retry_soon() { retry_at_ = Clock::time_point::min(); }

 private:
  LogDestination() = default;
  LogDestination(std::string path, FileDescriptor file) : path_(std::move(path)), file_(std::move(file)) {}

  bool is_available();
  /// Returns how much of `text` was written; on a failure the destination waits for its next try.
  std::size_t write(std::string_view text, std::optional<Clock::time_point> deadline,
                    std::atomic<std::uint64_t>& progress);

  const std::string path_;  // empty for standard error
  FileDescriptor file_;
  std::uint64_t lost_ = 0;
  std::optional<Clock::time_point> retry_at_;  // while failed
  bool mid_line_ = false;                      // a failed write ended inside a line
};

using LogDestinations = std::vector<std::shared_ptr<LogDestination>>;

/// Writes finished lines to the destinations on a thread of its own, in the order in which they came, so that a slow
/// disk or a pipe that nobody drains holds up no thread that logs. No lock is held while a line is written: a fork, a
/// flush and every writer go on whatever the destinations do, and those that wait for lines to be written wait no
/// longer than the destinations move. A line that finds the queue full is dropped and counted; the count follows the
/// lines queued before it. Only text crosses to the writing thread: each record is formatted by the thread that makes
/// it. All members may be called from any thread.
class LineQueue {
 public:
  /// How long a thread that waits for lines to reach their destinations (a fatal record, a flush, the end of the
  /// process, a fork's child) waits while none of them moves, before it goes on without.
  static constexpr auto longest_stall = std::chrono::seconds(1);
  /// Far more than a burst of ordinary records, and few enough that a destination that takes nothing costs a few
  /// megabytes.
  static constexpr std::size_t max_queued_lines = 16 * 1024;
  static constexpr std::size_t max_queued_bytes = 4 << 20;

  /// The process's queue, which follows it into a forked child and writes out what is queued at its exit. Never
  /// destroyed: destructors of other static objects may still log.
  static LineQueue& instance();

  LineQueue() = default;
  /// Waits until the writing thread has written what is queued: its destinations must take it.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  /// Queues `line`, a whole line with its newline.
  void push(std::string_view line);

  /// Returns once every line queued before has been written, or the destinations have taken nothing for a while.
  void flush();

  /// Runs `change` on the destinations, once what was queued before it has gone to the old ones, if they take it.
  template <class Change>
  auto change_destinations(Change&& change) {
    std::unique_lock lock(mutex_);
    await_written(lock);
    return change(destinations_);
  }

 private:
  /// Needs `mutex_`.
  void await_written(std::unique_lock<std::mutex>& lock);
  void run();
  void write_batch(const LogDestinations& destinations, std::uint64_t dropped);
  void write_in_child(const LogDestinations& destinations, std::string_view line);
  /// Gives the writing thread its time to write what is queued, and the destinations that failed one more try, so that
  /// what they missed is counted there if they take lines again. Each later line is awaited by its writer.
  void write_out();
  void become_child();

  std::mutex mutex_;  // guards all but what the writing thread alone touches; never held while a line is written
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  LogDestinations destinations_;
  std::vector<std::string> lines_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t rechecks_asked_ = 0;
  std::uint64_t rechecks_done_ = 0;
  bool is_ending_ = false;
  bool is_child_ = false;
  bool is_stopping_ = false;
  std::thread writer_;
  std::mutex* child_mutex_ = nullptr;        // in a child, left behind when that forks again
  std::atomic<std::uint64_t> progress_ = 0;  // bytes written to any destination
  // The writing thread's. Members, so that a child forked meanwhile still holds them from its heap.
  std::vector<std::string> batch_;
  std::string text_;
};

}  // namespace drovan
