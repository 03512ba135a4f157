#include "core/logging.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "core/file_descriptor.h"
#include "core/network_thread.h"

namespace drovan {
namespace {

namespace logging = boost::log;

// Each table is indexed by its enumeration's values; a line's severity text is the word in capitals.
constexpr std::array<std::string_view, 4> log_level_words{"fatal", "error", "warning", "info"};
constexpr std::array<std::string_view, 6> debug_level_words{"no", "l1", "l2", "l3", "l4", "l5"};
constexpr std::array<std::string_view, 6> sdk_level_words{"none", "fatal", "error", "warning", "info", "debug"};

template <typename Level>
std::string word_of(Level level, std::span<const std::string_view> words, std::string_view otherwise = "") {
  const auto index = static_cast<std::size_t>(level);
  return std::string(index < words.size() ? words[index] : otherwise);
}

std::string with_case(int (*convert)(int), std::string text) {
  for (char& c : text) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return text;
}

template <typename Level>
Level parse_level(const std::string& word, std::span<const std::string_view> words, const char* complaint) {
  const auto found = std::ranges::find(words, with_case(std::tolower, word));
  if (found == words.end()) throw exception(config_error::illegal_command_line_option, complaint + word);
  return static_cast<Level>(found - words.begin());
}

/// The severity of our records. Its type keeps those of other loggers in the process out of the sink.
struct Severity {
  std::string text;
};

/// The start of a line: the local time of `time` in brackets, and a blank.
std::string stamp(const boost::posix_time::ptime& time) {
  const auto date = time.date().year_month_day();
  const auto clock = time.time_of_day();
  char text[96];
  std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d.%06d] ", int{date.year}, int{date.month},
                int{date.day}, static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()),
                static_cast<int>(clock.seconds()), static_cast<int>(clock.total_microseconds() % 1'000'000));
  return text;
}

void format_line(const logging::record_view& record, logging::formatting_ostream& out) {
  out << stamp(logging::extract_or_throw<boost::posix_time::ptime>("TimeStamp", record))
      << logging::extract_or_throw<Severity>("Severity", record).text
      << logging::extract<std::string>("Message", record) << '\n';
}

using Clock = std::chrono::steady_clock;

/// How long a thread that waits for lines to reach their destinations (a fatal record, a flush, the end of the
/// process, a fork's child) waits while none of them moves, before it goes on without.
constexpr auto longest_stall = std::chrono::seconds(1);
/// How soon a destination that failed is tried again.
constexpr auto retry_period = std::chrono::seconds(1);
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
  return stamp(boost::posix_time::microsec_clock::local_time()) + body + std::to_string(count) + "\n";
}

/// Standard error, or a file appended to. One thread at a time writes to it: the log's own, or in a child forked from
/// the process, the thread that logs. A destination that fails is tried again, a file opened again by its name, no
/// sooner than `retry_period` after; the lines that it missed meanwhile are counted, and the count goes before the
/// first lines that it takes again.
class Destination {
 public:
  static std::shared_ptr<Destination> standard_error() { return std::shared_ptr<Destination>(new Destination); }
  /// Empty where the file cannot be opened.
  static std::shared_ptr<Destination> open_file(const std::string& path) {
    FileDescriptor file = open(path);
    if (!file) return nullptr;
    return std::shared_ptr<Destination>(new Destination(path, std::move(file)));
  }

  const std::string& path() const { return path_; }

  /// Writes `text`, which holds `lines` whole lines. With a deadline it waits for a destination that takes nothing
  /// no longer than that. `progress` counts the bytes that reach it.
  void deliver(std::string_view text, std::uint64_t lines, std::optional<Clock::time_point> deadline,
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

  /// Tries again at once, the next time, a destination that has failed.
  void retry_soon() { retry_at_ = Clock::time_point::min(); }

 private:
  Destination() = default;
  Destination(std::string path, FileDescriptor file) : path_(std::move(path)), file_(std::move(file)) {}

  /// Appends to `path`; a new file is made readable by the owner's group only.
  static FileDescriptor open(const std::string& path) {
    return FileDescriptor::open(path, O_WRONLY | O_CREAT | O_APPEND, 0640);
  }

  bool is_available() {
    if (!retry_at_) return true;
    if (Clock::now() < *retry_at_) return false;
    if (!path_.empty()) {
      FileDescriptor file = open(path_);
      if (!file) {
        retry_at_ = Clock::now() + retry_period;
        return false;
      }
      file_ = std::move(file);
    }
    retry_at_.reset();
    return true;
  }

  /// Returns how much of `text` was written; on a failure the destination waits for its next try.
  std::size_t write(std::string_view text, std::optional<Clock::time_point> deadline,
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

  const std::string path_;  // empty for standard error
  FileDescriptor file_;
  std::uint64_t lost_ = 0;
  std::optional<Clock::time_point> retry_at_;  // while failed
  bool mid_line_ = false;                      // a failed write ended inside a line
};

using Destinations = std::vector<std::shared_ptr<Destination>>;

/// Writes finished lines to the destinations on a thread of its own, in the order in which they came, so that a slow
/// disk or a pipe that nobody drains holds up no thread that logs. No lock is held while a line is written: a fork, a
/// flush and every writer go on whatever the destinations do, and those that wait for lines to be written wait no
/// longer than the destinations move. A line that finds the queue full is dropped and counted; the count follows the
/// lines queued before it. Only text crosses to the writing thread: each record is formatted by the thread that makes
/// it.
class LineQueue {
 public:
  LineQueue() {
    // A child forked meanwhile finds the queue as it was, and writes its own lines.
    ::pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                     [] { instance().become_child(); });
    // The lines written just before the end, a fatal one above all, are those most needed.
    std::atexit([] { instance().write_out(); });
  }

  static LineQueue& instance() {
    // Never destroyed: destructors of other static objects may still log.
    static auto* const queue = new LineQueue;
    return *queue;
  }

  void push(std::string_view line) {
    std::unique_lock lock(mutex_);
    if (is_child_) {
      const Destinations destinations = destinations_;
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

  /// Returns once every line queued before has been written, or the destinations have taken nothing for a while.
  void flush() {
    std::unique_lock lock(mutex_);
    await_written(lock);
  }

  /// Runs `change` on the destinations, once what was queued before it has gone to the old ones, if they take it.
  template <class Change>
  auto change_destinations(Change&& change) {
    std::unique_lock lock(mutex_);
    await_written(lock);
    return change(destinations_);
  }

 private:
  /// Far more than a burst of ordinary records, and few enough that a destination that takes nothing costs a few
  /// megabytes.
  static constexpr std::size_t max_queued_lines = 16 * 1024;
  static constexpr std::size_t max_queued_bytes = 4 << 20;

  /// Needs `mutex_`.
  void await_written(std::unique_lock<std::mutex>& lock) {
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

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !lines_.empty() || rechecks_done_ < rechecks_asked_; });
      batch_.swap(lines_);
      queued_bytes_ = 0;
      const std::uint64_t last = queued_;
      const std::uint64_t rechecks = rechecks_asked_;
      // Drops happen only while the queue is full, so they came after every line taken now.
      const std::uint64_t dropped = std::exchange(dropped_, 0);
      const Destinations destinations = destinations_;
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

  void write_batch(const Destinations& destinations, std::uint64_t dropped) {
    text_.clear();
    for (const auto& line : batch_) text_ += line;
    if (dropped != 0) text_ += dropped_note(dropped);
    const std::uint64_t lines = batch_.size() + (dropped != 0);
    for (const auto& destination : destinations) destination->deliver(text_, lines, std::nullopt, progress_);
  }

  void write_in_child(const Destinations& destinations, std::string_view line) {
    const std::lock_guard lock(*child_mutex_);
    for (const auto& destination : destinations) {
      destination->deliver(line, 1, Clock::now() + longest_stall, progress_);
    }
  }

  /// Gives the writing thread its time to write what is queued, and the destinations that failed one more try, so that
  /// what they missed is counted there if they take lines again. Each later line is awaited by its writer.
  void write_out() {
    std::unique_lock lock(mutex_);
    is_ending_ = true;
    if (!writer_.joinable()) return;
    ++rechecks_asked_;
    wake_.notify_one();
    await_written(lock);
  }

  void become_child() {
    // The threads of the parent did not come along, and a lock that one of them held stays so: the child writes its
    // own lines, one at a time under a lock of its own. What the parent's writer had yet to write is the parent's.
    child_mutex_ = new std::mutex;
    if (writer_.joinable()) writer_.detach();
    is_child_ = true;
    mutex_.unlock();
  }

  std::mutex mutex_;  // guards all but what the writing thread alone touches; never held while a line is written
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  Destinations destinations_;
  std::vector<std::string> lines_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t rechecks_asked_ = 0;
  std::uint64_t rechecks_done_ = 0;
  bool is_ending_ = false;
  bool is_child_ = false;
  std::thread writer_;
  std::mutex* child_mutex_ = nullptr;        // in a child, left behind when that forks again
  std::atomic<std::uint64_t> progress_ = 0;  // bytes written to any destination
  // The writing thread's. Members, so that a child forked meanwhile still holds them from its heap.
  std::vector<std::string> batch_;
  std::string text_;
};

/// Hands each formatted line to the queue.
class QueueBackend : public logging::sinks::basic_formatted_sink_backend<char, logging::sinks::concurrent_feeding> {
 public:
  void consume(const logging::record_view&, const string_type& line) { LineQueue::instance().push(line); }
};

/// The destinations. All channels share one sink, whose records are formatted by their writers and then queued.
class InternalLogging {
 public:
  InternalLogging() {
    LineQueue::instance().change_destinations(
        [&](Destinations& destinations) { destinations.push_back(standard_error_); });
    sink_->set_filter([](const logging::attribute_value_set& values) {
      return !logging::extract<Severity>("Severity", values).empty();
    });
    sink_->set_formatter(&format_line);
    core_->add_global_attribute("TimeStamp", logging::attributes::local_clock());
    core_->add_sink(sink_);
  }

  /// Swaps `path` with the stored one. Returns false if the file cannot be opened.
  bool add_destination(std::string& path) {
    SYLVAN_MAY_WAIT("Opening a log file");
    return LineQueue::instance().change_destinations([&](Destinations& destinations) {
      log_file_.swap(path);
      const bool first = !std::exchange(configured_, true);
      if (log_file_.empty()) {
        if (std::ranges::count(destinations, standard_error_) == 0) destinations.push_back(standard_error_);
      } else if (!open_files_.contains(log_file_)) {
        auto file = Destination::open_file(log_file_);
        if (!file) return false;
        if (first) std::erase(destinations, standard_error_);
        destinations.push_back(file);
        open_files_.emplace(log_file_, std::move(file));
      }
      return true;
    });
  }

  bool reopen() {
    SYLVAN_MAY_WAIT("Reopening the log file");
    return LineQueue::instance().change_destinations([&](Destinations& destinations) {
      const auto open = open_files_.find(log_file_);
      if (open == open_files_.end()) return true;
      auto file = Destination::open_file(log_file_);
      if (!file) return false;
      std::ranges::replace(destinations, open->second, file);
      open->second = std::move(file);
      return true;
    });
  }

  /// `is_last_words`: the process may end right after it, so the line is written before this returns, where the
  /// destinations take it.
  void write(std::string severity, std::string_view message, bool is_last_words = false) {
    logging::attribute_set attributes;
    attributes.insert("Severity", logging::attributes::make_constant(Severity{std::move(severity)}));
    auto record = core_->open_record(attributes);
    if (!record) return;
    record.attribute_values().insert("Message", logging::attributes::make_attribute_value(std::string(message)));
    core_->push_record(std::move(record));
    if (is_last_words) [[unlikely]]
      LineQueue::instance().flush();
  }

 private:
  using Sink = logging::sinks::synchronous_sink<QueueBackend>;

  logging::core_ptr core_ = logging::core::get();
  boost::shared_ptr<Sink> sink_ = boost::make_shared<Sink>();
  const std::shared_ptr<Destination> standard_error_ = Destination::standard_error();
  // Guarded by the queue's lock.
  std::string log_file_;
  std::map<std::string, std::shared_ptr<Destination>> open_files_;
  bool configured_ = false;
};

InternalLogging& get_internal_logging() {
  // Never destroyed, as the queue.
  static auto* const instance = new InternalLogging;
  return *instance;
}

std::string content_of(std::ostream& body) {
  const auto* buffer = dynamic_cast<const std::stringbuf*>(body.rdbuf());
  return buffer ? buffer->str() : std::string();
}

}  // namespace

void init_logging() { get_internal_logging(); }

void detail::set_standard_error_tap(bool (*tap)(std::string_view text)) { standard_error_tap = tap; }

void flush_log() {
  SYLVAN_MAY_WAIT("Flushing the log");
  LineQueue::instance().flush();
}

void reopen_log_file() {
  if (!get_internal_logging().reopen()) SYLVAN_LOG(error, broker_error::file_open_failed, "reopening the log file");
}

void set_logging_options(LoggingOptions&& options) {
  set_log_level(options.level);
  set_debug_level(options.debug_level);
  const auto path = options.log_file;
  if (!get_internal_logging().add_destination(options.log_file))
    SYLVAN_LOG(error, broker_error::file_open_failed, path);
}

void set_log_level(LoggingLevel level) { detail::log_level = level; }
LoggingLevel get_log_level() { return detail::log_level; }
void set_debug_level(DebugLevel level) { detail::debug_level = level; }
DebugLevel get_debug_level() { return detail::debug_level; }

std::string log_level_to_string(LoggingLevel level) { return word_of(level, log_level_words, "info"); }
std::string debug_level_to_string(DebugLevel level) { return word_of(level, debug_level_words, "no"); }
std::string orn_log_level_to_string(LogLevel level) { return word_of(level, sdk_level_words); }

LoggingLevel to_logging_level(const std::string& word) {
  return parse_level<LoggingLevel>(word, log_level_words, "Illegal logging level: ");
}

DebugLevel to_debug_level(const std::string& word) {
  return parse_level<DebugLevel>(word, debug_level_words, "Illegal debug level: ");
}

LogLevel to_orn_sdk_log_level(LoggingLevel level, DebugLevel debug_level) {
  if (debug_level != DebugLevel::no) return LogLevel::debug;
  const auto index = static_cast<std::size_t>(level);
  return index < log_level_words.size() ? static_cast<LogLevel>(index + 1) : LogLevel::info;
}

std::optional<LogLevel> parse_orn_log_level(std::string_view word) {
  const auto lowered = with_case(std::tolower, std::string(word));
  if (lowered == "warn") return LogLevel::warning;
  const auto found = std::ranges::find(sdk_level_words, lowered);
  if (found == sdk_level_words.end()) return std::nullopt;
  return static_cast<LogLevel>(found - sdk_level_words.begin());
}

LoggingOptions orn_log_level_to_log_options(std::string word) {
  word = with_case(std::tolower, std::move(word));
  if (word == "debug") return {.debug_level = DebugLevel::l5};
  if (std::ranges::count(log_level_words, word) == 0) return {};
  return {.level = to_logging_level(word)};
}

namespace detail {

constinit std::atomic<LoggingLevel> log_level{LoggingLevel::info};
constinit std::atomic<DebugLevel> debug_level{DebugLevel::no};

void print_c_string(std::ostream& out, const void* text) {
  if (text) {
    out << static_cast<const char*>(text);
  } else {
    out.setstate(std::ios::badbit);
  }
}

void print_file_path(std::ostream& out, const std::string& path) { out << std::quoted(path, '"', '&'); }

void append_arguments(std::ostream& out, LogArguments arguments) {
  std::ostringstream text;
  for (const auto& argument : arguments) argument.print(text << ", ");
  // A peer chooses many of these texts and must not be able to forge lines.
  for (const char c : text.view()) {
    if (c == '\n') {
      out << "\\n";
    } else if (c == '\r') {
      out << "\\r";
    } else {
      out.put(c);
    }
  }
}

void append_debug_body(std::ostream& out, std::string_view component, std::string_view text, LogArguments arguments) {
  append_arguments(out << ' ' << component << ": " << text, arguments);
}

void write_log(LoggingLevel level, const std::error_code& code, LogArguments arguments) {
  std::ostringstream body;
  append_arguments(body << '(' << code.value() << "): " << code.message(), arguments);
  log_message_internal(level, std::move(body));
}

void write_debug(DebugLevel level, std::string_view component, std::string_view text, LogArguments arguments) {
  if (level == DebugLevel::no) return;
  std::ostringstream body;
  append_debug_body(body, component, text, arguments);
  get_internal_logging().write("DEBUG(" + std::to_string(static_cast<int>(level)) + ")", body.view());
}

}  // namespace detail
}  // namespace drovan

std::ostream& veltra::orn_sdk::operator<<(std::ostream& out, LogLevel level) {
  return out << drovan::with_case(std::toupper, drovan::orn_log_level_to_string(level));
}

bool will_log(veltra::orn_sdk::LogLevel level) {
  using namespace drovan;
  if (level == LogLevel::debug) return get_debug_level() != DebugLevel::no;
  return level <= to_orn_sdk_log_level(get_log_level(), DebugLevel::no);
}

void log_message_internal(drovan::LoggingLevel level, std::ostream&& body) {
  using namespace drovan;
  if (will_log(level))
    get_internal_logging().write(with_case(std::toupper, word_of(level, log_level_words)), content_of(body),
                                 level == LoggingLevel::fatal);
}

void log_message_internal(veltra::orn_sdk::LogLevel level, std::ostream&& body) {
  using namespace drovan;
  if (will_log(level))
    get_internal_logging().write(with_case(std::toupper, orn_log_level_to_string(level)) + " SDK", content_of(body),
                                 level == LogLevel::fatal);
}

void log_debug_message(std::stringstream&& body) {
  log_message_internal(veltra::orn_sdk::LogLevel::debug, std::move(body));
}
