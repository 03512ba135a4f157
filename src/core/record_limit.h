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
/// Every record, and every line that counts what a peer left out, passes a second limit too, that of all peers
/// together, so that many peers cost what a few do: of each kind, `burst_in_all` in an interval. It counts what it
/// leaves out in the same way, those of the peers' counts that it holds back included.
///
/// Any thread may use it.
class RecordLimit {
 public:
  static constexpr unsigned burst = 5;
  static constexpr unsigned burst_in_all = 50;
  static constexpr std::chrono::seconds default_interval{10};

  /// The limit of all peers together, for which the others are created. It lives as long as the program.
  static RecordLimit& in_all();
  /// The same for the operator's links: those on the machine's own loopback addresses, and those that hold a token,
  /// so that strangers cannot use up what the log says of them.
  static RecordLimit& operators_in_all();

  /// `peer` names it in the line that counts what was left out. Its records also pass `in_all`.
  explicit RecordLimit(std::string peer, std::chrono::milliseconds interval = default_interval);
  RecordLimit(std::string peer, std::chrono::milliseconds interval, RecordLimit& in_all);
  /// A limit of all peers together, which passes on to none.
  RecordLimit(std::string name, std::chrono::milliseconds interval, unsigned burst);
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

  /// Counts one record of `kind` against this limit alone, and whether it may be written.
  bool count(std::string_view kind);
  /// Whether the line that counts `left_out` records of `kind` of one peer may be written; if not, they are counted
  /// here.
  bool pass_count(std::string_view kind, std::uint64_t left_out);
  /// Counts a record of `kind`, and whether it may be written; if not, `records` are left out of `left_out_as`.
  bool pass(std::string_view kind, std::string_view left_out_as, std::uint64_t records);
  /// The kind's entry, in its present interval. One whose interval has ended goes to `ended`. Needs the mutex.
  Kind& current(std::string_view kind, Clock::time_point now, std::vector<Kind>& ended);
  void report(const Kind& kind);

  const std::string peer_;
  const std::chrono::milliseconds interval_;
  const unsigned burst_;
  RecordLimit* const in_all_;  // null for that of all peers
  mutable BriefMutex mutex_;
  std::vector<Kind> kinds_;  // a handful
  Clock::time_point last_record_;
};

}  // namespace drovan
