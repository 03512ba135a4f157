#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/brief_mutex.h"
#include "core/logging.h"

/// Writes one leveled line through `limit`, a `RecordLimit`, for a record of `kind` that a peer's input has caused.
/// The arguments are not evaluated unless the line is written.
#define SYLVAN_LOG_LIMITED(limit, kind, level, code, ...)                              \
  do {                                                                                 \
    if (::will_log(::drovan::LoggingLevel::level) && (limit).admit(kind)) [[unlikely]] \
      ::drovan::detail::write_log(::drovan::LoggingLevel::level, code, {__VA_ARGS__}); \
  } while (false)

namespace drovan {

/// Keeps a peer from deciding how much the log grows. Of each kind of record that its input causes, the first
/// `burst` in an interval are written whole; the first one after the interval writes how many were left out before
/// it, and so does the end of the limit. The first of each kind is thus never lost, and what a peer costs in lines
/// is bounded by the number of kinds. The broker's own records do not go through here.
///
/// Any thread may use it.
class RecordLimit {
 public:
  static constexpr unsigned burst = 5;
  static constexpr std::chrono::seconds default_interval{10};

  /// `peer` names it in the line that counts what was left out.
  explicit RecordLimit(std::string peer, std::chrono::milliseconds interval = default_interval);
  ~RecordLimit();
  RecordLimit(const RecordLimit&) = delete;
  RecordLimit& operator=(const RecordLimit&) = delete;

  /// Whether a record of `kind` may be written now. `kind` must live as long as the program: a literal.
  bool admit(std::string_view kind);

  /// Whether no record has come for an interval, so that forgetting the limit loses nothing.
  bool is_quiet() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Kind {
    std::string_view name;
    Clock::time_point since;  ///< The start of its interval.
    unsigned written = 0;
    std::uint64_t left_out = 0;
  };

  void report(const Kind& kind) const;

  const std::string peer_;
  const std::chrono::milliseconds interval_;
  mutable BriefMutex mutex_;
  std::vector<Kind> kinds_;  // a handful
  Clock::time_point last_record_;
};

}  // namespace drovan
