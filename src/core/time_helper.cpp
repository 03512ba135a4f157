/*
 * Converts time points to timestamp text and back at millisecond precision, and parses and tests
 * ranges of such times. Writing renders a whole second in local time, keeps that text per thread
 * and fills in only the millisecond digits. Reading cuts off the variable tail first, then checks
 * the fixed fields, subtracts the offset and clamps the sum to what a TimePoint holds. Range
 * parsing turns a timestamp error into its own error code.
 */
#include "core/time_helper.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/error.h"

namespace drovan::time_helper {
namespace {

namespace chrono = std::chrono;

constexpr std::size_t fraction_index = 20;
constexpr std::size_t millisecond_digits = 3;
constexpr std::size_t offset_length = 6;
constexpr const char* year_out_of_range = "Year is out of valid range: 1400..9999";

[[noreturn]] void fail(const char* detail) { throw exception(broker_error::timestamp_error, detail); }

void require(bool condition, const char* detail) {
  if (!condition) [[unlikely]] {
    fail(detail);
  }
}

/// The text of one whole second, with a millisecond field of zeros.
struct SecondText {
  // Marks an empty cache: a 64-bit count of nanoseconds reaches only about 9.2 billion seconds
  // either way, far from this value of a 64-bit time_t.
  std::time_t second = std::numeric_limits<std::time_t>::min();
  std::array<char, timestamp_length> text{};
};

SecondText format_second(std::time_t second) {
  std::tm local{};
  char text[timestamp_length + 1];
  // Without its colon the text must have 28 characters; any other length would put the colon below
  // in the wrong place.
  require(::localtime_r(&second, &local) &&
              std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000%z", &local) == timestamp_length - 1,
          "formatting failed");
  // strftime writes the offset without its colon.
  std::memmove(text + timestamp_length - 2, text + timestamp_length - 3, 2);
  text[timestamp_length - 3] = ':';

  SecondText result{second};
  // "+0100" became "+01:00" by moving its minutes over the terminator, so the copy goes by length.
  std::copy_n(text, timestamp_length, result.text.begin());
  return result;
}

unsigned digit(char character) {
  // A character below '0' wraps to a huge unsigned value, so one comparison refuses both sides.
  const auto value = static_cast<unsigned>(character - '0');
  require(value <= 9, "invalid digit");
  return value;
}

unsigned two_digits(std::string_view text, std::size_t index) {
  return digit(text[index]) * 10 + digit(text[index + 1]);
}

/// What follows the seconds. The offset is empty for UTC.
struct Tail {
  std::string_view fraction;
  std::string_view offset;
};

Tail split_tail(std::string_view text) {
  // At least 22 characters: this also covers the fixed indexes up to 19 that make_timepoint reads
  // afterwards.
  require(text.size() > fraction_index + 1, "invalid length");
  const std::string_view tail = text.substr(fraction_index);
  if (tail.back() == 'Z') return {tail.substr(0, tail.size() - 1), {}};
  if (tail.size() == millisecond_digits || tail.size() == millisecond_digits + 1) {
    return {tail.substr(0, millisecond_digits), {}};
  }
  // Leaves at least one character of fraction before the offset: "089+01:00" splits into "089" and
  // "+01:00".
  require(tail.size() > offset_length, "invalid length");
  return {tail.substr(0, tail.size() - offset_length), tail.substr(tail.size() - offset_length)};
}

chrono::milliseconds read_fraction(std::string_view fraction) {
  unsigned milliseconds = 0;
  unsigned weight = 100;
  for (const char character : fraction) {
    milliseconds += digit(character) * weight;
    // The weight runs 100, 10, 1, 0: "5" gives 500 ms, and "0899" gives 89, as digits past the
    // third are checked but add nothing.
    weight /= 10;
  }
  return chrono::milliseconds(milliseconds);
}

chrono::seconds read_time_of_day(std::string_view text) {
  const unsigned hour = two_digits(text, 11);
  const unsigned minute = two_digits(text, 14);
  const unsigned second = two_digits(text, 17);
  require(hour <= 23, "Hour is out of range 0..23");
  require(minute <= 59, "Minute is out of range 0..59");
  require(second <= 59, "Second is out of range 0..59");
  return chrono::seconds((hour * 60 + minute) * 60 + second);
}

chrono::sys_days read_date(std::string_view text) {
  const auto year = static_cast<int>(two_digits(text, 0) * 100 + two_digits(text, 2));
  const chrono::year_month_day date{chrono::year(year), chrono::month(two_digits(text, 5)),
                                    chrono::day(two_digits(text, 8))};
  require(date.day().ok(), "Day of month value is out of range 1..31");
  require(date.month().ok(), "Month number is out of range 1..12");
  require(year >= 1400, year_out_of_range);
  require(date.ok(), "Day of month is not valid for year");
  return date;
}

chrono::minutes read_offset(std::string_view offset) {
  if (offset.empty()) return {};
  require(offset[0] == '+' || offset[0] == '-', "invalid timezone sign");
  const unsigned hour = two_digits(offset, 1);
  const unsigned minute = two_digits(offset, 4);
  require(hour <= 14, "Timezone hour is out of range 0..14");
  require(minute <= 59, "Timezone minute is out of range 0..59");
  // Becomes a signed duration before the sign is applied, since negating the unsigned sum would
  // wrap.
  const chrono::minutes distance(hour * 60 + minute);
  return offset[0] == '+' ? distance : -distance;
}

TimePoint saturate(chrono::sys_time<chrono::milliseconds> instant) {
  // The bounds come down to milliseconds, since taking year 9999 up to a 64-bit count of
  // nanoseconds would overflow. The casts round towards zero, so an instant that passes both tests
  // converts without overflow.
  if (instant > chrono::time_point_cast<chrono::milliseconds>(TimePoint::max())) return TimePoint::max();
  if (instant < chrono::time_point_cast<chrono::milliseconds>(TimePoint::min())) return TimePoint::min();
  return instant;
}

TimePoint read_bound(std::string_view text, const char* failure) {
  try {
    return make_timepoint(text);
  } catch (const exception& error) {
    throw exception(broker_error::invalid_timerange, failure + std::string(error.what()));
  }
}

}  // namespace

std::string make_timestamp(TimePoint time) {
  std::array<char, timestamp_length> buffer;
  return std::string(make_timestamp(time, buffer));
}

std::string_view make_timestamp(TimePoint time, std::span<char, timestamp_length> buffer) {
  // Not chrono::floor: its comparison overflows for the smallest time point.
  constexpr auto floor_divide = [](std::int64_t value, std::int64_t by) { return value / by - (value % by < 0); };
  const std::int64_t milliseconds = floor_divide(chrono::nanoseconds(time.time_since_epoch()).count(), 1'000'000);
  // Rounding down keeps the fraction in 0 to 999 before 1970 too: -1 ns gives millisecond -1,
  // second -1 and fraction 999.
  const std::time_t second = floor_divide(milliseconds, 1000);
  const auto fraction = static_cast<unsigned>(milliseconds - second * 1000);

  thread_local SecondText cache;
  if (cache.second != second) cache = format_second(second);
  std::ranges::copy(cache.text, buffer.begin());
  buffer[fraction_index] = static_cast<char>('0' + fraction / 100);
  buffer[fraction_index + 1] = static_cast<char>('0' + fraction / 10 % 10);
  buffer[fraction_index + 2] = static_cast<char>('0' + fraction % 10);
  return {buffer.data(), buffer.size()};
}

TimePoint make_timepoint(std::string_view text) {
  constexpr chrono::sys_days first_day = chrono::year(1400) / 1 / 1;
  constexpr chrono::sys_days day_after_last = chrono::year(10000) / 1 / 1;

  const Tail tail = split_tail(text);
  require(text[4] == '-' && text[7] == '-' && (text[10] == 'T' || text[10] == ' ') && text[13] == ':' &&
              text[16] == ':' && text[19] == '.',
          "invalid separator");
  const auto time_of_day = read_time_of_day(text);
  const auto date = read_date(text);
  const auto instant = date + time_of_day - read_offset(tail.offset);
  // Judged after the offset, in UTC: 1400-01-01T00:00:00+01:00 falls in 1399 and is refused. The
  // fraction can wait, as less than a second cannot carry a whole second past the end.
  require(instant >= first_day && instant < day_after_last, year_out_of_range);
  return saturate(instant + read_fraction(tail.fraction));
}

TimeRange parse_timerange(std::string_view text) {
  if (text.empty()) throw exception(broker_error::invalid_timerange, "empty string");
  const std::size_t separator = text.find('/');
  if (separator == std::string_view::npos) throw exception(broker_error::invalid_timerange, "missing separator");
  const TimePoint start = read_bound(text.substr(0, separator), "invalid start - ");
  const TimePoint end = read_bound(text.substr(separator + 1), "invalid end - ");
  // Also ensures that the result counts as set. Bounds are compared after clamping, so two times
  // beyond the clock's last value are equal here and refused.
  if (end <= start) throw exception(broker_error::invalid_timerange, "start is not before end");
  return {start, end};
}

std::int8_t check_timerange(const TimeRange& range, TimePoint time) {
  // A default range starts at the largest time, so without this check nearly every time would
  // count as before it.
  if (!range.is_set()) throw exception(broker_error::invalid_timerange, "timerange is not set");
  if (time < range.start()) return -1;
  return time > range.end() ? 1 : 0;
}

}  // namespace drovan::time_helper
