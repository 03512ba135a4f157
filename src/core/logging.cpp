/*
 * Filters log messages from the program and the SDK by level and turns each into one line for the
 * queue. The message functions compose a text and hand it to InternalLogging::write, which sends
 * it through the Boost.Log core; format_line builds the line on the calling thread, and
 * QueueBackend pushes it to LineQueue, whose own thread writes it. The levels are process-wide
 * atomics, while the file state is guarded by the queue's lock, so nothing may log from inside
 * change_destinations. The remaining functions translate levels between words and the two scales.
 */
#include "core/logging.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "core/line_queue.h"
#include "core/network_thread.h"

namespace drovan {
namespace {

namespace logging = boost::log;

// Each table is indexed by its enumeration's values; a line's severity text is the word in capitals.
constexpr std::array<std::string_view, 4> log_level_words{"fatal", "error", "warning", "info"};
constexpr std::array<std::string_view, 6> debug_level_words{"no", "l1", "l2", "l3", "l4", "l5"};
// Starts with none, so fatal, error, warning and info each stand one higher than in
// log_level_words; to_orn_sdk_log_level counts on that shift.
constexpr std::array<std::string_view, 6> sdk_level_words{"none", "fatal", "error", "warning", "info", "debug"};

template <typename Level>
std::string word_of(Level level, std::span<const std::string_view> words, std::string_view otherwise = "") {
  // A value outside the table, a negative one included, becomes an index past its end and gets
  // `otherwise`.
  const auto index = static_cast<std::size_t>(level);
  return std::string(index < words.size() ? words[index] : otherwise);
}

std::string with_case(int (*convert)(int), std::string text) {
  // The conversion functions are undefined for negative values, which a plain char above 0x7F can
  // be.
  for (char& c : text) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return text;
}

template <typename Level>
Level parse_level(const std::string& word, std::span<const std::string_view> words, const char* complaint) {
  const auto found = std::ranges::find(words, with_case(std::tolower, word));
  // The search ignores case, while the complaint shows the word as it was given.
  if (found == words.end()) throw exception(config_error::illegal_command_line_option, complaint + word);
  return static_cast<Level>(found - words.begin());
}

/// The severity of our records. Its type keeps those of other loggers in the process out of the sink.
struct Severity {
  std::string text;
};

// Joins severity and message without a blank, so a message brings its own start: ERROR and "(7):
// text" become "ERROR(7): text". The newline makes it the whole line that LineQueue::push asks
// for.
void format_line(const logging::record_view& record, logging::formatting_ostream& out) {
  out << log_line_stamp(logging::extract_or_throw<boost::posix_time::ptime>("TimeStamp", record))
      << logging::extract_or_throw<Severity>("Severity", record).text
      << logging::extract<std::string>("Message", record) << '\n';
}

/// Hands each formatted line to the queue.
class QueueBackend : public logging::sinks::basic_formatted_sink_backend<char, logging::sinks::concurrent_feeding> {
 public:
  // May run on several threads at once, as concurrent_feeding declares; push takes the queue's own
  // lock.
  void consume(const logging::record_view&, const string_type& line) { LineQueue::instance().push(line); }
};

/// The destinations. All channels share one sink, whose records are formatted by their writers and then queued.
class InternalLogging {
 public:
  // Lines go to standard error until a file is set. The sink joins the core last, when its filter,
  // its formatter and the time stamp that format_line insists on are in place, so no record meets
  // it half set up.
  InternalLogging() {
    LineQueue::instance().change_destinations(
        [&](LogDestinations& destinations) { destinations.push_back(standard_error_); });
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
    return LineQueue::instance().change_destinations([&](LogDestinations& destinations) {
      // From here on `path` holds the former name, so a caller that wants to report the new one
      // must keep a copy.
      log_file_.swap(path);
      // Only the first call can replace standard error with its file; a file named in a later call
      // is added beside the destinations in use.
      const bool first = !std::exchange(configured_, true);
      if (log_file_.empty()) {
        if (std::ranges::count(destinations, standard_error_) == 0) destinations.push_back(standard_error_);
      } else if (!open_files_.contains(log_file_)) {
        auto file = LogDestination::open_file(log_file_);
        // Returns before the list is touched, so lines keep going where they went.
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
    return LineQueue::instance().change_destinations([&](LogDestinations& destinations) {
      const auto open = open_files_.find(log_file_);
      // No open file goes by this name, as when only standard error is used: there is nothing to
      // reopen, which counts as success.
      if (open == open_files_.end()) return true;
      auto file = LogDestination::open_file(log_file_);
      if (!file) return false;
      // The new file takes the old one's place in the list. The writing thread may still hold the
      // old destination, which its shared pointer keeps open until then.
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
    // The filter runs here and looks for Severity, so that must be in the set by now. The message,
    // which only format_line reads, is added once the record is accepted.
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
  const std::shared_ptr<LogDestination> standard_error_ = LogDestination::standard_error();
  // Guarded by the queue's lock.
  std::string log_file_;
  // Keyed by path, so that a file named again is not listed twice, which would double its lines.
  std::map<std::string, std::shared_ptr<LogDestination>> open_files_;
  bool configured_ = false;
};

InternalLogging& get_internal_logging() {
  // Never destroyed, as the queue.
  static auto* const instance = new InternalLogging;
  return *instance;
}

// The callers have a plain std::ostream, which offers no str(), so the text is reached through the
// buffer. A stream without a string buffer gives an empty text.
std::string content_of(std::ostream& body) {
  const auto* buffer = dynamic_cast<const std::stringbuf*>(body.rdbuf());
  return buffer ? buffer->str() : std::string();
}

}  // namespace

void init_logging() { get_internal_logging(); }

void detail::set_standard_error_tap(bool (*tap)(std::string_view text)) { LogDestination::set_standard_error_tap(tap); }

void flush_log() {
  SYLVAN_MAY_WAIT("Flushing the log");
  LineQueue::instance().flush();
}

void reopen_log_file() {
  // Logged only after reopen has returned: push needs the lock that change_destinations holds, and
  // would deadlock inside it.
  if (!get_internal_logging().reopen()) SYLVAN_LOG(error, broker_error::file_open_failed, "reopening the log file");
}

void set_logging_options(LoggingOptions&& options) {
  // The levels come first, so the new ones already decide whether a failure to open the file is
  // logged.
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

// Any debug level but `no` gives debug, whatever `level` is. Otherwise the scales differ by one:
// warning is 2 in the one and 3 in the other.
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
  // Words that only the SDK's scale has, such as none, and unknown words give the default options.
  // The check also keeps to_logging_level from throwing.
  if (std::ranges::count(log_level_words, word) == 0) return {};
  return {.level = to_logging_level(word)};
}

namespace detail {

// Initialized at compile time, so code that logs from a static initializer finds the levels set.
constinit std::atomic<LoggingLevel> log_level{LoggingLevel::info};
constinit std::atomic<DebugLevel> debug_level{DebugLevel::no};

void print_c_string(std::ostream& out, const void* text) {
  if (text) {
    out << static_cast<const char*>(text);
  } else {
    // Streaming a null char pointer is undefined. The stream is marked bad instead, and drops what
    // is written to it from then on.
    out.setstate(std::ios::badbit);
  }
}

// A quote or an & within the path gets an & in front: a"b is written as "a&"b".
void print_file_path(std::ostream& out, const std::string& path) { out << std::quoted(path, '"', '&'); }

void append_arguments(std::ostream& out, LogArguments arguments) {
  // Gathered apart first, so that the escaping covers the arguments and leaves alone what `out`
  // already holds.
  std::ostringstream text;
  for (const auto& argument : arguments) argument.print(text << ", ");
  // A peer chooses many of these texts and must be able neither to forge lines nor to steer a terminal: control
  // characters, and the line and paragraph separators of Unicode (which readers that know Unicode break lines at),
  // are written as escapes.
  const std::string_view view = text.view();
  for (std::size_t at = 0; at < view.size(); ++at) {
    // With a signed char, bytes from 0x80 up would pass for control characters and give negative
    // indexes into `hex`.
    const auto c = static_cast<unsigned char>(view[at]);
    if (c == '\n') {
      out << "\\n";
    } else if (c == '\r') {
      out << "\\r";
    } else if (c == '\t') {
      out.put('\t');
    } else if (c < 0x20 || c == 0x7f) {
      constexpr std::string_view hex = "0123456789abcdef";
      // The high half of the byte, then the low one: 0x1B becomes \x1b.
      out << "\\x" << hex[c >> 4] << hex[c & 15];
    } else if (c == 0xe2 && at + 2 < view.size() && static_cast<unsigned char>(view[at + 1]) == 0x80 &&
               (static_cast<unsigned char>(view[at + 2]) & 0xfe) == 0xa8) {
      // In UTF-8 the two separators are E2 80 A8 and E2 80 A9. The mask 0xFE lets both last bytes
      // pass as A8; here they are told apart.
      out << (view[at + 2] == '\xa8' ? "\\u2028" : "\\u2029");
      // Together with the loop's own step this passes over all three bytes.
      at += 2;
    } else {
      out.put(view[at]);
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

// Does not go through will_log, so comparing `level` with the debug level in force is left to the
// caller.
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

// Debug messages depend on the debug level alone, the others on the log level alone:
// DebugLevel::no is passed so that debugging does not let info through while the log level is
// error.
bool will_log(veltra::orn_sdk::LogLevel level) {
  using namespace drovan;
  if (level == LogLevel::debug) return get_debug_level() != DebugLevel::no;
  // Lower values are graver: with the log level at error, 2 on this scale, a warning, 3, stays
  // out.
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
  // The word SDK after the severity sets these lines apart from those of the overload above.
  if (will_log(level))
    get_internal_logging().write(with_case(std::toupper, orn_log_level_to_string(level)) + " SDK", content_of(body),
                                 level == LogLevel::fatal);
}

// Comes out as DEBUG SDK, and only while a debug level other than `no` is set.
void log_debug_message(std::stringstream&& body) {
  log_message_internal(veltra::orn_sdk::LogLevel::debug, std::move(body));
}
