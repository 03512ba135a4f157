#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace drovan::time_helper {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::size_t timestamp_length = 29;

/// Writes `time` as local time with its UTC offset, as in 2021-03-04T05:06:07.089+01:00.
std::string make_timestamp(TimePoint time);

/// The same text written into `buffer`, which the result views. Allocates nothing and makes no system call.
std::string_view make_timestamp(TimePoint time, std::span<char, timestamp_length> buffer);

/// Reads a timestamp to the millisecond; one without an offset is UTC. Times that a TimePoint cannot hold become
/// its smallest or largest value. Throws broker_error::timestamp_error.
TimePoint make_timepoint(std::string_view text);

/// A span of time that includes both of its bounds.
class TimeRange {
 public:
  TimeRange() = default;
  TimeRange(TimePoint start, TimePoint end) : start_(start), end_(end) {}

  bool is_set() const { return start_ != TimePoint::max() && end_ != TimePoint::min(); }
  TimePoint start() const { return start_; }
  TimePoint end() const { return end_; }

 private:
  TimePoint start_ = TimePoint::max();
  TimePoint end_ = TimePoint::min();
};

/// Reads two timestamps joined by "/", the first before the second. Throws broker_error::invalid_timerange.
TimeRange parse_timerange(std::string_view text);

/// Returns -1 before the range, 0 within it and 1 after it. Throws broker_error::invalid_timerange if it is not set.
std::int8_t check_timerange(const TimeRange& range, TimePoint time);

}  // namespace drovan::time_helper
