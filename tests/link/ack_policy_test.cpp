#include "link/ack_policy.h"

#include <gtest/gtest.h>

namespace drovan::test {
namespace {

using namespace std::chrono_literals;
using Alone = AckPolicy::Alone;
using Clock = AckPolicy::Clock;

// What becomes of an acknowledgement that nothing else could carry yet, by what it acknowledges.
TEST(AckPolicy, AnAcknowledgementWaitsOnlyWhereAMessageThatCarriesItIsLikely) {
  const struct {
    const char* what;
    std::uint32_t window;
    int messages;                                  // received before the look
    bool has_responses;                            // each of them
    std::optional<Clock::duration> requests_sent;  // how long ago we last sent requests
    bool may_write_responses;
    Alone alone;
  } cases[] = {
      {"requests, which their answers carry", 8, 1, false, {}, true, Alone::waits_for_time},
      {"answers, with no request of ours", 8, 1, true, {}, true, Alone::goes},
      {"answers, just after our requests", 8, 1, true, 0s, true, Alone::waits_for_time},
      {"answers, long after our requests", 8, 1, true, 1h, true, Alone::goes},
      {"requests, while nothing could carry it", 8, 1, false, {}, false, Alone::goes},
      {"one short of half the peer's window", 8, 3, false, {}, true, Alone::waits_for_time},
      {"half the peer's window", 8, 4, false, {}, true, Alone::waits_for_frames},
      {"a window of two", 2, 1, false, {}, true, Alone::waits_for_frames},
      {"a window of one", 1, 1, false, {}, true, Alone::waits_for_frames},
      {"answers, past half the window", 8, 5, true, 0s, true, Alone::waits_for_frames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AckPolicy acks(c.window, 4ms);
    if (c.requests_sent) acks.on_requests_sent(Clock::now() - *c.requests_sent);
    for (int i = 1; i <= c.messages; ++i) acks.acknowledge(i, c.has_responses);
    EXPECT_EQ(acks.pending(), static_cast<std::uint32_t>(c.messages));
    EXPECT_EQ(acks.when_alone(c.may_write_responses), c.alone);
  }
}

// The frames in hand are watched once; once handled, or once the time is up, the acknowledgement goes.
TEST(AckPolicy, AWaitEndsOnceTheFramesAreHandledOrItsTimeIsUp) {
  AckPolicy acks(4, 4ms);
  acks.acknowledge(1, false);
  EXPECT_EQ(acks.when_alone(true), Alone::waits_for_time);
  EXPECT_TRUE(acks.on_due());
  EXPECT_EQ(acks.when_alone(true), Alone::goes);

  acks.take();
  acks.acknowledge(2, false);
  acks.acknowledge(3, false);
  EXPECT_EQ(acks.when_alone(true), Alone::waits_for_frames);
  EXPECT_EQ(acks.when_alone(true), Alone::waits);
  acks.on_frames_handled();
  EXPECT_TRUE(acks.on_due());
  EXPECT_EQ(acks.when_alone(true), Alone::goes);
}

// The message that goes carries the latest id, also across the wrap of the counter, and leaves nothing owed: a timer
// that comes later finds nothing to send.
TEST(AckPolicy, TheMessageThatGoesCarriesTheLatestIdAndOwesNothingMore) {
  const struct {
    std::vector<std::uint32_t> received;
    std::uint32_t ack;
  } cases[] = {{{5, 9, 7}, 9}, {{0xFFFF'FFFEu, 0xFFFF'FFFFu, 1}, 1}, {{1, 0xFFFF'FFFFu}, 1}, {{}, 0}};
  for (const auto& [received, ack] : cases) {
    SCOPED_TRACE(ack);
    AckPolicy acks(8, 4ms);
    for (const std::uint32_t msg : received) acks.acknowledge(msg, false);
    EXPECT_EQ(acks.take(), ack);
    EXPECT_EQ(acks.pending(), 0u);
    EXPECT_FALSE(acks.on_due());
    // What was counted before is answered: the next batch starts from none.
    for (std::uint32_t msg = 10; msg < 13; ++msg) acks.acknowledge(msg, false);
    EXPECT_EQ(acks.when_alone(true), Alone::waits_for_time);
  }
}

}  // namespace
}  // namespace drovan::test
