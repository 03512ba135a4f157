#include "core/logging.h"

#include <algorithm>
#include <array>
#include <cctype>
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
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <fcntl.h>

#include "core/file_descriptor.h"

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

void format_line(const logging::record_view& record, logging::formatting_ostream& out) {
  const auto time = logging::extract_or_throw<boost::posix_time::ptime>("TimeStamp", record);
  const auto date = time.date().year_month_day();
  const auto clock = time.time_of_day();
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%06d] ", int{date.year}, int{date.month},
                int{date.day}, static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()),
                static_cast<int>(clock.seconds()), static_cast<int>(clock.total_microseconds() % 1'000'000));
  out << stamp << logging::extract_or_throw<Severity>("Severity", record).text
      << logging::extract<std::string>("Message", record) << '\n';
}

/// Appends to `path`; a new file is made readable by the owner's group only.
boost::shared_ptr<std::ofstream> open_log_file(const std::string& path) {
  FileDescriptor::open(path, O_WRONLY | O_CREAT | O_APPEND, 0640);
  return boost::make_shared<std::ofstream>(path, std::ios::app);
}

/// The destination. All channels share one sink, and with it one lock.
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
  }

  /// Swaps `path` with the stored one. Returns false if the file cannot be opened.
  bool add_destination(std::string& path) {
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

  void write(std::string severity, std::string_view message) {
    logging::attribute_set attributes;
    attributes.insert("Severity", logging::attributes::make_constant(Severity{std::move(severity)}));
    auto record = core_->open_record(attributes);
    if (!record) return;
    record.attribute_values().insert("Message", logging::attributes::make_attribute_value(std::string(message)));
    core_->push_record(std::move(record));
  }

 private:
  using Sink = logging::sinks::synchronous_sink<logging::sinks::text_ostream_backend>;

  logging::core_ptr core_ = logging::core::get();
  boost::shared_ptr<Sink> sink_ = boost::make_shared<Sink>();
  boost::shared_ptr<std::ostream> standard_error_{&std::clog, boost::null_deleter()};
  // Guarded by the sink's lock.
  std::string log_file_;
  std::map<std::string, boost::shared_ptr<std::ostream>> open_files_;
  bool configured_ = false;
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
    get_internal_logging().write(with_case(std::toupper, word_of(level, log_level_words)), content_of(body));
}

void log_message_internal(veltra::orn_sdk::LogLevel level, std::ostream&& body) {
  using namespace drovan;
  if (will_log(level))
    get_internal_logging().write(with_case(std::toupper, orn_log_level_to_string(level)) + " SDK", content_of(body));
}

void log_debug_message(std::stringstream&& body) {
  log_message_internal(veltra::orn_sdk::LogLevel::debug, std::move(body));
}
