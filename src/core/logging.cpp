#include "core/logging.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <fcntl.h>
#include <pthread.h>

#include "core/file_descriptor.h"
#include "core/network_thread.h"

namespace drovan {
namespace {

namespace logging = boost::log;

constexpr std::array<std::string_view, 4> log_level_words{"info", "warning", "error", "fatal"};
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

/// Appends to `path`; a new file is made readable by the owner's group only.
boost::shared_ptr<std::ofstream> open_log_file(const std::string& path) {
  FileDescriptor::open(path, O_WRONLY | O_CREAT | O_APPEND, 0640);
  return boost::make_shared<std::ofstream>(path, std::ios::app);
}

using Destinations = std::vector<boost::shared_ptr<std::ostream>>;

/// Writes finished lines to the destinations on a thread of its own, in the order in which they came, so that a slow
/// disk or a pipe that nobody drains holds up no thread that logs. A line that finds the queue full is dropped and
/// counted; the next line that fits is preceded by a warning with the count. Only text crosses to the writing
/// thread: each record is formatted by the thread that makes it.
class LineQueue {
 public:
  LineQueue() {
    // Nobody holds a lock of the log at a fork, so a child that logs (a death test does) writes its lines itself.
    ::pthread_atfork([] { instance().lock_for_fork(); }, [] { instance().unlock_after_fork(false); },
                     [] { instance().unlock_after_fork(true); });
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
    if (is_writing_itself_) {
      lock.unlock();
      const std::lock_guard destinations(destinations_mutex_);
      write({std::string(line)});
      return;
    }
    if (lines_.size() + (dropped_ != 0) >= max_queued_lines) {
      ++dropped_;
      return;
    }
    const bool was_empty = lines_.empty();
    if (dropped_ != 0) [[unlikely]] {
      const std::error_code code = broker_error::log_records_dropped;
      lines_.push_back(stamp(boost::posix_time::microsec_clock::local_time()) + "WARNING(" +
                       std::to_string(code.value()) + "): " + code.message() + ", " +
                       std::to_string(std::exchange(dropped_, 0)) + "\n");
      ++queued_;
    }
    lines_.emplace_back(line);
    ++queued_;
    if (!writer_.joinable()) writer_ = std::thread([this] { run(); });
    if (was_empty || is_stopping_) wake_.notify_one();
  }

  /// Returns once every line queued before has been written.
  void flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    written_cv_.wait(lock, [&] { return written_ >= target || is_writing_itself_; });
  }

  /// Runs `change` on the destinations once what was queued before it has gone to the old ones.
  template <typename Change>
  auto change_destinations(Change&& change) {
    flush();
    const std::lock_guard destinations(destinations_mutex_);
    return change(destinations_);
  }

 private:
  /// Far more than a burst of ordinary records, and few enough that a destination that takes nothing costs a few
  /// megabytes.
  static constexpr std::size_t max_queued_lines = 16 * 1024;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !lines_.empty() || is_stopping_; });
      if (lines_.empty()) break;
      batch_.swap(lines_);
      const std::uint64_t last = queued_;
      lock.unlock();
      {
        const std::lock_guard destinations(destinations_mutex_);
        write(batch_);
      }
      batch_.clear();
      lock.lock();
      written_ = last;
      written_cv_.notify_all();
    }
    is_writing_itself_ = true;
    written_cv_.notify_all();
  }

  /// Needs `destinations_mutex_`. One flush for the lines of a batch.
  void write(const std::vector<std::string>& lines) {
    for (const auto& destination : destinations_) {
      for (const auto& line : lines) destination->write(line.data(), static_cast<std::streamsize>(line.size()));
      destination->flush();
    }
  }

  /// Writes what is queued, and lets each later line be written by its writer: the writing thread ends here, before
  /// the objects that it uses are destroyed.
  void write_out() {
    std::unique_lock lock(mutex_);
    is_stopping_ = true;
    wake_.notify_one();
    if (!writer_.joinable()) {
      is_writing_itself_ = true;
      return;
    }
    lock.unlock();
    writer_.join();
  }

  void lock_for_fork() {
    destinations_mutex_.lock();
    mutex_.lock();
  }

  void unlock_after_fork(bool in_child) {
    if (in_child) {
      // The writing thread, if there was one yet, did not come along; what it had yet to write is the parent's.
      if (writer_.joinable()) writer_.detach();
      is_writing_itself_ = true;
    }
    mutex_.unlock();
    destinations_mutex_.unlock();
  }

  std::mutex destinations_mutex_;  // taken before `mutex_` where both are held
  Destinations destinations_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::vector<std::string> lines_;
  // What the writing thread has taken; a member, so that a child forked meanwhile still holds it from its heap.
  std::vector<std::string> batch_;
  std::uint64_t dropped_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool is_stopping_ = false;
  bool is_writing_itself_ = false;
  std::thread writer_;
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
        const auto file = open_log_file(log_file_);
        if (!*file) return false;
        if (first) std::erase(destinations, standard_error_);
        destinations.push_back(file);
        open_files_.emplace(log_file_, file);
      }
      return true;
    });
  }

  bool reopen() {
    SYLVAN_MAY_WAIT("Reopening the log file");
    return LineQueue::instance().change_destinations([&](Destinations& destinations) {
      const auto open = open_files_.find(log_file_);
      if (open == open_files_.end()) return true;
      const auto file = open_log_file(log_file_);
      if (!*file) return false;
      std::ranges::replace(destinations, open->second, boost::shared_ptr<std::ostream>(file));
      open->second = file;
      return true;
    });
  }

  /// `is_last_words`: the process may end right after it, so the line is written before this returns.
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
  boost::shared_ptr<std::ostream> standard_error_{&std::clog, boost::null_deleter()};
  // Guarded by the queue's lock of its destinations.
  std::string log_file_;
  std::map<std::string, boost::shared_ptr<std::ostream>> open_files_;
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
  switch (level) {
    case LoggingLevel::warning:
      return LogLevel::warning;
    case LoggingLevel::error:
      return LogLevel::error;
    case LoggingLevel::fatal:
      return LogLevel::fatal;
    default:
      return LogLevel::info;
  }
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
