#include "core/logging.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <utility>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/bounded_fifo_queue.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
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

/// Records that found the queue full since the last line was written.
constinit std::atomic<std::uint64_t> dropped_records = 0;
/// Set in a child that was forked from a process that logs: the sink's thread did not come along.
constinit std::atomic<bool> is_forked_child = false;

/// Drops a record that finds the queue full, rather than let its writer wait for the destination.
struct CountDropped {
  template <typename Lock>
  static bool on_overflow(const logging::record_view&, Lock&) {
    dropped_records.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  static void on_queue_space_available() {}
  static void interrupt() {}
};

/// Writes each line and flushes it. Before the first line after records were dropped, it writes how many.
class LineBackend : public logging::sinks::text_ostream_backend {
  using Base = logging::sinks::text_ostream_backend;

 public:
  void consume(const logging::record_view& record, const string_type& line) {
    if (const std::uint64_t dropped = dropped_records.exchange(0, std::memory_order_relaxed)) [[unlikely]] {
      Base::consume(record, dropped_line(dropped));
    }
    Base::consume(record, line);
  }

 private:
  static std::string dropped_line(std::uint64_t dropped) {
    const std::error_code code = broker_error::log_records_dropped;
    return stamp(boost::posix_time::microsec_clock::local_time()) + "WARNING(" + std::to_string(code.value()) +
           "): " + code.message() + ", " + std::to_string(dropped) + "\n";
  }
};

class InternalLogging;
InternalLogging& get_internal_logging();

/// The destination. All channels share one sink. Writers only queue their records; the sink's own thread writes
/// them in the order in which they were queued, so a slow disk or a full pipe holds up no writer.
class InternalLogging {
 public:
  InternalLogging() {
    sink_->locked_backend()->add_stream(standard_error_);
    sink_->locked_backend()->auto_flush(true);
    sink_->locked_backend()->set_auto_newline_mode(logging::sinks::disabled_auto_newline);
    sink_->set_filter([](const logging::attribute_value_set& values) {
      return !logging::extract<Severity>("Severity", values).empty();
    });
    sink_->set_formatter(&format_line);
    core_->add_global_attribute("TimeStamp", logging::attributes::local_clock());
    core_->add_sink(sink_);
    // The lines written just before the end, a fatal one among them, are those most needed.
    std::atexit([] { get_internal_logging().write_at_exit(); });
    ::pthread_atfork(nullptr, nullptr, [] { is_forked_child.store(true, std::memory_order_relaxed); });
  }

  void flush() {
    SYLVAN_MAY_WAIT("Flushing the log");
    if (!is_forked_child.load(std::memory_order_relaxed)) sink_->flush();
  }

  /// Swaps `path` with the stored one. Returns false if the file cannot be opened.
  bool add_destination(std::string& path) {
    SYLVAN_MAY_WAIT("Opening a log file");
    const auto backend = sink_->locked_backend();
    log_file_.swap(path);
    const bool first = !std::exchange(configured_, true);
    if (log_file_.empty()) {
      backend->add_stream(standard_error_);
    } else if (!open_files_.contains(log_file_)) {
      const auto file = open_log_file(log_file_);
      if (!*file) return false;
      if (first) backend->remove_stream(standard_error_);
      backend->add_stream(file);
      open_files_.emplace(log_file_, file);
    }
    return true;
  }

  bool reopen() {
    SYLVAN_MAY_WAIT("Reopening the log file");
    const auto backend = sink_->locked_backend();
    const auto open = open_files_.find(log_file_);
    if (open == open_files_.end()) return true;
    const auto file = open_log_file(log_file_);
    if (!*file) return false;
    backend->remove_stream(open->second);
    backend->add_stream(file);
    open->second = file;
    return true;
  }

  /// `is_last_words`: the process may end right after it, so the record is written before this returns.
  void write(std::string severity, std::string_view message, bool is_last_words = false) {
    logging::attribute_set attributes;
    attributes.insert("Severity", logging::attributes::make_constant(Severity{std::move(severity)}));
    auto record = core_->open_record(attributes);
    if (!record) return;
    record.attribute_values().insert("Message", logging::attributes::make_attribute_value(std::string(message)));
    if (is_forked_child.load(std::memory_order_relaxed)) [[unlikely]]
      return write_in_forked_child(record.lock());
    core_->push_record(std::move(record));
    if (is_last_words || at_exit_.load(std::memory_order_acquire)) [[unlikely]]
      sink_->flush();
  }

 private:
  /// Far more than a burst of ordinary records, and few enough that a destination that takes nothing costs a few
  /// megabytes.
  static constexpr std::size_t max_queued_records = 16 * 1024;
  using Sink = logging::sinks::asynchronous_sink<LineBackend,
                                                 logging::sinks::bounded_fifo_queue<max_queued_records, CountDropped>>;

  /// Writes what is queued, and from then on each record as it comes, on the thread that writes it: the sink's
  /// thread ends here, before the objects that it uses are destroyed.
  void write_at_exit() {
    if (is_forked_child.load(std::memory_order_relaxed)) return;
    sink_->stop();
    at_exit_.store(true, std::memory_order_release);
    sink_->flush();
  }

  void write_in_forked_child(const logging::record_view& record) {
    std::string line;
    logging::formatting_ostream out(line);
    format_line(record, out);
    out.flush();
    sink_->locked_backend()->consume(record, line);
  }

  logging::core_ptr core_ = logging::core::get();
  boost::shared_ptr<Sink> sink_ = boost::make_shared<Sink>();
  boost::shared_ptr<std::ostream> standard_error_{&std::clog, boost::null_deleter()};
  // Guarded by the sink's lock.
  std::string log_file_;
  std::map<std::string, boost::shared_ptr<std::ostream>> open_files_;
  bool configured_ = false;
  std::atomic<bool> at_exit_ = false;
};

InternalLogging& get_internal_logging() {
  // Never destroyed: destructors of other static objects may still log.
  static auto* const instance = new InternalLogging;
  return *instance;
}

std::string content_of(std::ostream& body) {
  const auto* buffer = dynamic_cast<const std::stringbuf*>(body.rdbuf());
  return buffer ? buffer->str() : std::string();
}

}  // namespace

void init_logging() { get_internal_logging(); }

void flush_log() { get_internal_logging().flush(); }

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
