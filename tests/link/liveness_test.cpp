#include "link/liveness.h"

#include <gtest/gtest.h>

namespace drovan::test {
namespace {

using namespace std::chrono_literals;
using Clock = Liveness::Clock;

constexpr auto timeout = 90s;

// A peer has stalled when a write has been under way, or the window paused, for the whole timeout.
TEST(Liveness, APeerStallsWhenAWriteOrAPauseLastsTheWholeTimeout) {
  const struct {
    const char* what;
    bool write_is_pending;
    Clock::duration sent_ago;
    bool paused;
    Clock::duration later;  // when it is looked at, after the pause began
    bool stalled;
  } cases[] = {
      {"a write under way for the timeout", true, timeout, false, 0s, true},
      {"a write under way for less", true, timeout - 1s, false, 0s, false},
      {"no write, and nothing sent for long", false, 2 * timeout, false, 0s, false},
      {"paused for the timeout", false, 0s, true, timeout, true},
      {"paused for less", false, 0s, true, timeout - 1s, false},
      {"a pause that ended", false, 0s, false, 2 * timeout, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Liveness liveness(14s, timeout);
    const Clock::time_point now = Clock::now();
    liveness.on_sent(now - c.sent_ago);
    liveness.note_pause(true);
    liveness.note_pause(c.paused);
    EXPECT_EQ(liveness.has_stalled(c.write_is_pending, Clock::now() + c.later), c.stalled);
  }
}

/// A moment after `time`, without waiting for more than the clock's next tick.
Clock::time_point after(Clock::time_point time) {
  Clock::time_point now = Clock::now();
  while (now <= time) now = Clock::now();
  return now;
}

// The time that a paused peer has starts with the pause, and again at each acknowledgement that answers something;
// a pause that goes on is not a new one.
TEST(Liveness, AnAcknowledgementDuringAPauseStartsItsTimeAgain) {
  Liveness liveness(14s, timeout);
  liveness.note_pause(true);
  const Clock::time_point paused = Clock::now();
  EXPECT_TRUE(liveness.has_stalled(false, paused + timeout));
  after(paused);
  liveness.on_acknowledged();
  EXPECT_FALSE(liveness.has_stalled(false, paused + timeout));
  const Clock::time_point acknowledged = Clock::now();
  after(acknowledged);
  liveness.note_pause(true);
  EXPECT_TRUE(liveness.has_stalled(false, acknowledged + timeout));
}

TEST(Liveness, APingGoesAfterTheIdleTimeAndOnceForEachAsk) {
  Liveness liveness(14s, timeout);
  const Clock::time_point now = Clock::now();
  liveness.on_sent(now - 14s);
  EXPECT_TRUE(liveness.is_idle(now));
  liveness.on_sent(now - 14s + 1ms);
  EXPECT_FALSE(liveness.is_idle(now));

  EXPECT_FALSE(liveness.take_ping());
  liveness.ask_ping();
  liveness.ask_ping();
  EXPECT_TRUE(liveness.take_ping());
  EXPECT_FALSE(liveness.take_ping());
}

}  // namespace
}  // namespace drovan::test
