#include "core/time_helper.h"

#include <cstdlib>
#include <future>

#include "support/expect_error.h"

namespace drovan::time_helper {
namespace {

using namespace std::chrono;

constexpr TimePoint sample = sys_days(2021y / 3 / 4) + 4h + 6min + 7s;

/// Formats on a new thread, which has no second cached from another zone.
std::string timestamp_in(const char* zone, TimePoint time) {
  ::setenv("TZ", zone, 1);
  ::tzset();
  const std::string text = std::async(std::launch::async, [&] { return make_timestamp(time); }).get();
  ::unsetenv("TZ");
  ::tzset();
  return text;
}

TEST(Timestamp, IsLocalTimeWithMillisecondsAndOffset) {
  EXPECT_EQ(timestamp_in("AAA-1", sample + 89999us), "2021-03-04T05:06:07.089+01:00");
  EXPECT_EQ(timestamp_in("UTC", sample + 7ms), "2021-03-04T04:06:07.007+00:00");
  EXPECT_EQ(timestamp_in("AAA5:30", sample), "2021-03-03T22:36:07.000-05:30");
  EXPECT_EQ(timestamp_in("UTC", TimePoint(-1ns)), "1969-12-31T23:59:59.999+00:00");
  EXPECT_EQ(timestamp_in("UTC", TimePoint::min()), "1677-09-21T00:12:43.145+00:00");
}

TEST(Timestamp, ReadsBackAcrossCachedSeconds) {
  for (TimePoint time = sample; time < sample + 3s; time += 137ms)
    EXPECT_EQ(make_timepoint(make_timestamp(time)), time);
}

TEST(Timestamp, ReadsEveryAcceptedForm) {
  const std::pair<const char*, TimePoint> cases[] = {
      {"2021-03-04T05:06:07.089+01:00", sample + 89ms},      {"2021-03-04 04:06:07.089", sample + 89ms},
      {"2021-03-04T04:06:07.089Z", sample + 89ms},           {"2021-03-04T04:06:07.100000Z", sample + 100ms},
      {"2021-03-04T05:06:07.5+01:00", sample + 500ms},       {"2021-03-04T01:36:07.123456-02:30", sample + 123ms},
      {"2020-02-29T00:00:00.000", sys_days(2020y / 2 / 29)}, {"9999-12-31T00:00:00.000", TimePoint::max()},
      {"1400-01-01T00:00:00.000", TimePoint::min()},
  };
  for (const auto& [text, time] : cases) EXPECT_EQ(make_timepoint(text), time) << text;
}

TEST(Timestamp, SaysWhatIsWrongWithAText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid length"},
      {"2021-03-04T05:06:07+01:00", "invalid length"},
      {"2021-03-04T05:06:07.08", "invalid length"},
      {"2021/03/04T05:06:07.089", "invalid separator"},
      {"2021-03-04T05:0::07.089", "invalid digit"},
      {"2021-03-04T05:06:07.089 01:00", "invalid timezone sign"},
      {"2021-03-04T24:00:00.000", "Hour is out of range 0..23"},
      {"2021-13-01T00:00:00.000", "Month number is out of range 1..12"},
      {"2021-02-29T00:00:00.000", "Day of month is not valid for year"},
      {"1399-12-31T00:00:00.000", "Year is out of valid range: 1400..9999"},
      {"9999-12-31T23:00:00.000-02:00", "Year is out of valid range: 1400..9999"},
      {"2021-03-04T05:06:07.089+15:00", "Timezone hour is out of range 0..14"},
  };
  for (const auto& row : cases) EXPECT_ERROR(make_timepoint(row.first), broker_error::timestamp_error, row.second);
}

TEST(TimeRange, IncludesBothBounds) {
  const TimeRange range = parse_timerange("2021-03-04T04:06:07.000/2021-03-04T04:06:08.000");
  EXPECT_EQ(check_timerange(range, sample - 1ms), -1);
  EXPECT_EQ(check_timerange(range, sample), 0);
  EXPECT_EQ(check_timerange(range, sample + 1s), 0);
  EXPECT_EQ(check_timerange(range, sample + 1001ms), 1);
  EXPECT_EQ(check_timerange(parse_timerange("2021-01-01T00:00:00.000/9999-01-01T00:00:00.000"), sample), 0);
  EXPECT_ERROR(check_timerange({}, sample), broker_error::invalid_timerange, "timerange is not set");
}

TEST(TimeRange, SaysWhatIsWrongWithAText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty string"},
      {"2021-03-04T04:06:07.000", "missing separator"},
      {"x/y", "invalid start - Timestamp error: invalid length"},
      {"2021-03-04T04:06:07.000/", "invalid end - Timestamp error: invalid length"},
      {"2021-03-04T04:06:07.000/2021-03-04T04:06:07.000", "start is not before end"},
  };
  for (const auto& row : cases) EXPECT_ERROR(parse_timerange(row.first), broker_error::invalid_timerange, row.second);
}

}  // namespace
}  // namespace drovan::time_helper
