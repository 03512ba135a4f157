#pragma once

#include <atomic>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "core/error.h"

/// Writes one line at `level` (info, warning, error or fatal): the code, its message and the arguments.
/// Neither the code nor the arguments are evaluated unless the line is written.
#define SYLVAN_LOG(level, code, ...)                                                   \
  do {                                                                                 \
    if (::will_log(::drovan::LoggingLevel::level)) [[unlikely]]                        \
      ::drovan::detail::write_log(::drovan::LoggingLevel::level, code, {__VA_ARGS__}); \
  } while (false)

/// Writes one debug line at `level` (l1 to l5). The arguments are not evaluated unless the line is written.
#define SYLVAN_DEBUG(level, component, text, ...)                                                 \
  do {                                                                                            \
    if (::will_debug_log(::drovan::DebugLevel::level)) [[unlikely]]                               \
      ::drovan::detail::write_debug(::drovan::DebugLevel::level, component, text, {__VA_ARGS__}); \
  } while (false)

namespace veltra::orn_sdk {

// The three level scales run one way: a lower value is more severe, a higher one lets more be written.

/// How much diagnostic detail the engine writes. The value is what a debug line shows as "DEBUG(n)".
enum class DebugLevel { no, l1, l2, l3, l4, l5 };

/// The severity of a link program's own records.
enum class LogLevel { none, fatal, error, warning, info, debug };

std::ostream& operator<<(std::ostream& out, LogLevel level);

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::DebugLevel;
using veltra::orn_sdk::LogLevel;

/// The severity of the engine's records. Each value is one less than that of the `LogLevel` of the same name.
enum class LoggingLevel { fatal, error, warning, info };

struct LoggingOptions {
  LoggingLevel level = LoggingLevel::info;
  DebugLevel debug_level = DebugLevel::no;
  /// Empty means standard error.
  std::string log_file;
};

/// Brings logging up on standard error. Later calls change nothing. All of logging may be used from any thread, but
/// what waits for the destination (`flush_log`, `set_logging_options`, `reopen_log_file`) not from a network thread.
void init_logging();

/// Waits until every record written so far has reached its destination, or the destination has taken nothing for a
/// second. Records are written by a thread of their own, in the order in which they came; when more come than the
/// destination takes, the newest are dropped and counted in a warning, and so are those that a failed destination
/// missed, once it takes lines again. A failed log file is opened again by its name after a second. What is queued is
/// written at exit as well, and a fatal record before its writer goes on, where the destination takes them: a
/// destination that takes nothing holds up no thread for longer than a second at a time.
void flush_log();

/// Sets both thresholds and adds a destination. A file given in the first call takes the place of standard error,
/// unless it cannot be opened. `options.log_file` receives the path that was set before.
void set_logging_options(LoggingOptions&& options);
/// Opens the log file again by its name, so that one moved away by log rotation is written no more. Where it cannot
/// be opened, the old one is kept and an error is logged to it.
void reopen_log_file();

void set_log_level(LoggingLevel level);
LoggingLevel get_log_level();
void set_debug_level(DebugLevel level);
DebugLevel get_debug_level();

std::string log_level_to_string(LoggingLevel level);
std::string debug_level_to_string(DebugLevel level);
std::string orn_log_level_to_string(LogLevel level);

/// These two ignore case and throw `config_error::illegal_command_line_option` for an unknown word.
LoggingLevel to_logging_level(const std::string& word);
DebugLevel to_debug_level(const std::string& word);

LogLevel to_orn_sdk_log_level(LoggingLevel level, DebugLevel debug_level);
/// A `LogLevel` word in any case, or "warn" for warning, as settings and command lines accept it; empty if unknown.
std::optional<LogLevel> parse_orn_log_level(std::string_view word);
/// The thresholds that a `LogLevel` word stands for; those of "info" for an unknown word.
LoggingOptions orn_log_level_to_log_options(std::string word);

namespace detail {

extern std::atomic<LoggingLevel> log_level;
extern std::atomic<DebugLevel> debug_level;

/// While set, `tap` is offered what would go to standard error, and takes it by returning true. For tests.
void set_standard_error_tap(bool (*tap)(std::string_view text));

void print_c_string(std::ostream& out, const void* text);
void print_file_path(std::ostream& out, const std::string& path);

/// Refers to one argument of a record, so that a call site only stores two pointers for it.
class LogArgument {
 public:
  LogArgument(const char* text) : value_(text), print_(print_c_string) {}
  template <typename T>
  LogArgument(const T& value) : value_(&value), print_(print_as<T>) {}

  void print(std::ostream& out) const { print_(out, value_); }

 private:
  template <typename T>
  [[gnu::cold]] static void print_as(std::ostream& out, const void* address) {
    const T& value = *static_cast<const T*>(address);
    if constexpr (requires { value.filename().native(); }) {
      print_file_path(out, value.native());
    } else if constexpr (requires { value.path().filename().native(); }) {
      print_file_path(out, value.path().native());
    } else if constexpr (std::is_enum_v<T> && !requires { out << value; }) {
      out << static_cast<long long>(value);
    } else {
      out << value;
    }
  }

  const void* value_;
  void (*print_)(std::ostream&, const void*);
};

using LogArguments = std::initializer_list<LogArgument>;

/// Appends ", " and the text of each argument, with line breaks escaped.
void append_arguments(std::ostream& out, LogArguments arguments);
void append_debug_body(std::ostream& out, std::string_view component, std::string_view text, LogArguments arguments);
[[gnu::cold]] void write_log(LoggingLevel level, const std::error_code& code, LogArguments arguments);
[[gnu::cold]] void write_debug(DebugLevel level, std::string_view component, std::string_view text,
                               LogArguments arguments);

}  // namespace detail

template <typename... Args>
std::ostringstream& build_debug_message(std::ostringstream& out, std::string_view component, std::string_view text,
                                        const Args&... args) {
  detail::append_debug_body(out, component, text, {args...});
  return out;
}

template <typename... Args>
std::string build_debug_message(std::string_view component, std::string_view text, const Args&... args) {
  std::ostringstream out;
  return build_debug_message(out, component, text, args...).str();
}

}  // namespace drovan

inline bool will_log(drovan::LoggingLevel level) {
  return level <= drovan::detail::log_level.load(std::memory_order_relaxed);
}

inline bool will_debug_log(veltra::orn_sdk::DebugLevel level) {
  return drovan::detail::debug_level.load(std::memory_order_relaxed) >= level;
}

/// `LogLevel::debug` passes exactly when a debug level is set.
bool will_log(veltra::orn_sdk::LogLevel level);

/// `SYLVAN_LOG` for a level that is only known at run time.
template <typename... Args>
void log_message(drovan::LoggingLevel level, const std::error_code& code, const Args&... args) {
  drovan::detail::write_log(level, code, {args...});
}

template <typename... Args>
void log_message_strm(std::stringstream& body, const Args&... args) {
  drovan::detail::append_arguments(body, {args...});
}

/// These write the content of `body`, a string stream, as one record if its level passes.
void log_message_internal(drovan::LoggingLevel level, std::ostream&& body);
void log_message_internal(veltra::orn_sdk::LogLevel level, std::ostream&& body);
void log_debug_message(std::stringstream&& body);
