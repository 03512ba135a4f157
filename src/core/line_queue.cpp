#include "core/line_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "core/error.h"

namespace drovan {
namespace {

using Clock = LogDestination::Clock;

/// A pipe takes a write of this size whole once it has room for any, so that a write with a deadline never blocks.
constexpr std::size_t pipe_atom = PIPE_BUF;

bool (*standard_error_tap)(std::string_view) = nullptr;

/// "WARNING(3077)" with the count of lines that never reached a destination.
std::string dropped_note(std::uint64_t count) {
  // Never destroyed: the log's thread may write one while the process ends.
  static const std::string& body = *new std::string([] {
    const std::error_code code = broker_error::log_records_dropped;
    return "WARNING(" + std::to_string(code.value()) + "): " + code.message() + ", ";
  }());
  return log_line_stamp(boost::posix_time::microsec_clock::local_time()) + body + std::to_string(count) + "\n";
}

/// Appends to `path`; a new file is made readable by the owner's group only.
FileDescriptor open_for_appending(const std::string& path) {
  return FileDescriptor::open(path, O_WRONLY | O_CREAT | O_APPEND, 0640);
}

}  // namespace

std::string log_line_stamp(const boost::posix_time::ptime& time) {
  const auto date = time.date().year_month_day();
  const auto clock = time.time_of_day();
  char text[96];
  std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d.%06d] ", int{date.year}, int{date.month},
                int{date.day}, static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()),
                static_cast<int>(clock.seconds()), static_cast<int>(clock.total_microseconds() % 1'000'000));
  return text;
}

std::shared_ptr<LogDestination> LogDestination::standard_error() {
  return std::shared_ptr<LogDestination>(new LogDestination);
}

std::shared_ptr<LogDestination> LogDestination::open_file(const std::string& path) {
  FileDescriptor file = open_for_appending(path);
  if (!file) return nullptr;
  return std::shared_ptr<LogDestination>(new LogDestination(path, std::move(file)));
}

void LogDestination::set_standard_error_tap(bool (*tap)(std::string_view text)) { standard_error_tap = tap; }

void LogDestination::deliver(std::string_view text, std::uint64_t lines, std::optional<Clock::time_point> deadline,
                             std::atomic<std::uint64_t>& progress) {
  if (!is_available()) {
    lost_ += lines;
    return;
  }
  if (lost_ != 0 || mid_line_) {
    std::string note = mid_line_ ? "\n" : "";
    if (lost_ != 0) note += dropped_note(lost_);
    if (write(note, deadline, progress) != note.size()) {
      lost_ += lines;
      return;
    }
    lost_ = 0;
  }
  const std::size_t written = write(text, deadline, progress);
  if (written == text.size()) return;
  lost_ += static_cast<std::uint64_t>(std::ranges::count(text.substr(written), '\n'));
}

bool LogDestination::is_available() {
  if (!retry_at_) return true;
  if (Clock::now() < *retry_at_) return false;
  if (!path_.empty()) {
    FileDescriptor file = open_for_appending(path_);
    if (!file) {
      retry_at_ = Clock::now() + retry_period;
      return false;
    }
    file_ = std::move(file);
  }
  retry_at_.reset();
  return true;
}

std::size_t LogDestination::write(std::string_view text, std::optional<Clock::time_point> deadline,
                                  std::atomic<std::uint64_t>& progress) {
  if (path_.empty() && standard_error_tap && standard_error_tap(text)) return text.size();
  const int descriptor = path_.empty() ? STDERR_FILENO : file_.get();
  std::size_t written = 0;
  while (written < text.size()) {
    std::size_t chunk = text.size() - written;
    if (deadline) {
      chunk = std::min(chunk, pipe_atom);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      pollfd ready{.fd = descriptor, .events = POLLOUT, .revents = 0};
      if (left <= 0 || TEMP_FAILURE_RETRY(::poll(&ready, 1, static_cast<int>(left))) != 1) break;
    }
    const ssize_t count = TEMP_FAILURE_RETRY(::write(descriptor, text.data() + written, chunk));
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
    progress.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
  }
  if (written != text.size()) {
    retry_at_ = Clock::now() + retry_period;
    mid_line_ = written != 0 && text[written - 1] != '\n';
  } else {
    mid_line_ = false;
  }
  return written;
}

LineQueue& LineQueue::instance() {
  static auto* const queue = [] {
    auto* const made = new LineQueue;
    // A child forked meanwhile finds the queue as it was, and writes its own lines.
    ::pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                     [] { instance().become_child(); });
    // The lines written just before the end, a fatal one above all, are those most needed.
    std::atexit([] { instance().write_out(); });
    return made;
  }();
  return *queue;
}

LineQueue::~LineQueue() {
  {
    const std::lock_guard lock(mutex_);
    is_stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void LineQueue::push(std::string_view line) {
  std::unique_lock lock(mutex_);
  if (is_child_) {
    const LogDestinations destinations = destinations_;
    lock.unlock();
    write_in_child(destinations, line);
    return;
  }
  if (lines_.size() >= max_queued_lines || queued_bytes_ + line.size() > max_queued_bytes) {
    ++dropped_;
    return;
  }
  const bool was_empty = lines_.empty();
  lines_.emplace_back(line);
  queued_bytes_ += line.size();
  ++queued_;
  if (!writer_.joinable()) writer_ = std::thread([this] { run(); });
  if (was_empty) wake_.notify_one();
  // The process is ending, and may end before the writing thread would have come to this line.
  if (is_ending_) await_written(lock);
}

void LineQueue::flush() {
  std::unique_lock lock(mutex_);
  await_written(lock);
}

void LineQueue::await_written(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t target = queued_;
  const std::uint64_t rechecks = rechecks_asked_;
  auto seen = std::pair(written_, progress_.load(std::memory_order_relaxed));
  while ((written_ < target || rechecks_done_ < rechecks) && !is_child_ && writer_.joinable()) {
    if (written_cv_.wait_for(lock, longest_stall) == std::cv_status::no_timeout) continue;
    const auto now = std::pair(written_, progress_.load(std::memory_order_relaxed));
    if (now == seen) return;
    seen = now;
  }
}

void LineQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !lines_.empty() || rechecks_done_ < rechecks_asked_ || is_stopping_; });
    if (is_stopping_ && lines_.empty() && rechecks_done_ == rechecks_asked_) return;
    batch_.swap(lines_);
    queued_bytes_ = 0;
    const std::uint64_t last = queued_;
    const std::uint64_t rechecks = rechecks_asked_;
    // Drops happen only while the queue is full, so they came after every line taken now.
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    const LogDestinations destinations = destinations_;
    lock.unlock();
    if (rechecks != rechecks_done_) {
      for (const auto& destination : destinations) destination->retry_soon();
    }
    write_batch(destinations, dropped);
    batch_.clear();
    lock.lock();
    written_ = last;
    rechecks_done_ = rechecks;
    written_cv_.notify_all();
  }
}

void LineQueue::write_batch(const LogDestinations& destinations, std::uint64_t dropped) {
  text_.clear();
  for (const auto& line : batch_) text_ += line;
  if (dropped != 0) text_ += dropped_note(dropped);
  const std::uint64_t lines = batch_.size() + (dropped != 0);
  for (const auto& destination : destinations) destination->deliver(text_, lines, std::nullopt, progress_);
}

void LineQueue::write_in_child(const LogDestinations& destinations, std::string_view line) {
  const std::lock_guard lock(*child_mutex_);
  for (const auto& destination : destinations) {
    destination->deliver(line, 1, Clock::now() + longest_stall, progress_);
  }
}

void LineQueue::write_out() {
  std::unique_lock lock(mutex_);
  is_ending_ = true;
  if (!writer_.joinable()) return;
  ++rechecks_asked_;
  wake_.notify_one();
  await_written(lock);
}

void LineQueue::become_child() {
  // The threads of the parent did not come along, and a lock that one of them held stays so: the child writes its
  // own lines, one at a time under a lock of its own. What the parent's writer had yet to write is the parent's.
  child_mutex_ = new std::mutex;
  if (writer_.joinable()) writer_.detach();
  is_child_ = true;
  mutex_.unlock();
}

}  // namespace drovan
