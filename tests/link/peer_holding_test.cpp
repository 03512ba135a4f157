#include "link/peer_holding.h"

#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace drovan::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kib = 1 << 10;
constexpr std::size_t budget = 1024 * kib;

/// A writer's holding with a budget of 1 MiB, in a ledger that holds `in_all` in all (0: no bound).
struct Holding {
  explicit Holding(std::uint64_t in_all = 0, std::chrono::milliseconds slow_consumer = 1h)
      : ledger(in_all), holding(budget, ledger, slow_consumer) {}
  ~Holding() { holding.close(); }

  /// Weighs what the peer is owed, all of it held here, and takes on the verdict's hold.
  PeerHolding::Verdict weigh(std::size_t owed, bool window_is_full = false) {
    const PeerHolding::Verdict verdict = holding.weigh(owed, owed, window_is_full);
    holding.hold(verdict.holds);
    return verdict;
  }

  SendLedger ledger;
  PeerHolding holding;
};

// The peer is held above its budget, or above a few messages' worth once the window is full, and released only at
// half of that, so that it does not start and stop with every message.
TEST(PeerHolding, HoldsThePeerAboveItsMarkUntilItIsBackAtHalf) {
  const struct {
    std::size_t owed;
    bool window_is_full;
    bool holds;
  } steps[] = {
      {budget, false, false},
      {budget + 1, false, true},
      {budget / 2 + 1, false, true},
      {budget / 2, false, false},
      {PeerHolding::owed_window_mark, true, false},
      {PeerHolding::owed_window_mark + 1, true, true},
      {budget, false, true},  // the window reopens: half the budget is the mark now
      {PeerHolding::owed_window_mark, false, false},
  };
  Holding holding;
  for (const auto& [owed, window_is_full, holds] : steps) {
    SCOPED_TRACE(testing::Message() << owed << (window_is_full ? " with the window full" : ""));
    const auto verdict = holding.weigh(owed, window_is_full);
    EXPECT_EQ(verdict.holds, holds);
    EXPECT_EQ(holding.holding.holds(), holds);
    EXPECT_FALSE(verdict.end_streams_to);
  }
  EXPECT_FALSE(holding.holding.hold(false));
  EXPECT_TRUE(holding.holding.hold(true));
}

// Past what all links may hold, the one that holds its share is held, however far below its own budget, and its
// streams end until it holds a grain less; one below its share goes on.
TEST(PeerHolding, PastTheLedgersBoundTheLinkThatHoldsItsShareIsHeldAndEndsStreams) {
  const struct {
    std::size_t owed;
    bool holds;
    std::optional<std::size_t> end_streams_to;
  } cases[] = {
      {512 * kib, true, 512 * kib - SendLedger::grain},
      {256 * kib, false, {}},
  };
  for (const auto& [owed, holds, end_streams_to] : cases) {
    SCOPED_TRACE(owed);
    Holding holding(1024 * kib);
    SendLedger::Share other;
    holding.ledger.report(other, 1024 * kib, false);
    const auto verdict = holding.weigh(owed);
    EXPECT_EQ(verdict.holds, holds);
    EXPECT_EQ(verdict.end_streams_to, end_streams_to);
    holding.ledger.leave(other);
  }
}

/// Streams by rid, with what each holds; ending one drops what it holds unless `ending_frees` is false, as when its
/// rows are already on their way.
struct Streams {
  std::size_t owed() const {
    std::size_t sum = 0;
    for (const auto& [rid, bytes] : bytes) sum += bytes;
    return sum;
  }
  template <class IsEnded>
  std::uint32_t largest(const IsEnded& is_ended) const {
    std::uint32_t found = 0;
    for (const auto& [rid, held] : bytes) {
      if (!is_ended(rid) && (found == 0 || held > bytes.at(found))) found = rid;
    }
    return found;
  }
  void end_over(PeerHolding& holding, std::size_t bound) {
    holding.end_streams_over(
        bound, [this] { return owed(); }, [this](const auto& is_ended) { return largest(is_ended); },
        [this](std::uint32_t rid) {
          ended.push_back(rid);
          if (ending_frees) bytes.erase(rid);
        });
  }

  std::map<std::uint32_t, std::size_t> bytes;
  bool ending_frees = true;
  std::vector<std::uint32_t> ended;
};

TEST(PeerHolding, EndsTheLargestStreamsUntilThePeerIsOwedNoMoreThanTheBound) {
  const struct {
    std::size_t bound;
    std::vector<std::uint32_t> ended;
  } cases[] = {
      {900 * kib, {}}, {899 * kib, {2}}, {400 * kib, {2}}, {399 * kib, {2, 1}}, {0, {2, 1, 3}},
  };
  for (const auto& [bound, ended] : cases) {
    SCOPED_TRACE(bound);
    Holding holding;
    Streams streams{.bytes = {{1, 300 * kib}, {2, 500 * kib}, {3, 100 * kib}}};
    streams.end_over(holding.holding, bound);
    EXPECT_EQ(streams.ended, ended);
  }
}

// A stream that has ended is not ended again, and a look that found none is not taken again before the peer is owed a
// grain more.
TEST(PeerHolding, ALookThatFoundNoStreamWaitsForAGrainMore) {
  Holding holding;
  Streams streams{.bytes = {{1, 300 * kib}, {2, 500 * kib}}, .ending_frees = false};
  streams.end_over(holding.holding, 0);
  EXPECT_EQ(streams.ended, (std::vector<std::uint32_t>{2, 1}));

  streams.bytes[3] = SendLedger::grain - 1;
  streams.end_over(holding.holding, 0);
  EXPECT_EQ(streams.ended, (std::vector<std::uint32_t>{2, 1}));
  streams.bytes[3] = SendLedger::grain;
  streams.end_over(holding.holding, 0);
  EXPECT_EQ(streams.ended, (std::vector<std::uint32_t>{2, 1, 3}));
}

// A peer goes as a slow consumer once it has stayed at more than twice its budget for the whole time; at twice or
// less its time starts again.
TEST(PeerHolding, APeerFarOverItsBudgetForTheWholeTimeIsASlowConsumer) {
  const struct {
    std::chrono::milliseconds slow_consumer;
    std::size_t owed;
    bool is_slow;
  } cases[] = {
      {0ms, 2 * budget, false},
      {0ms, 2 * budget + 1, true},
      {1h, 2 * budget + 1, false},
  };
  for (const auto& [slow_consumer, owed, is_slow] : cases) {
    SCOPED_TRACE(testing::Message() << slow_consumer.count() << " ms, " << owed);
    Holding holding(0, slow_consumer);
    EXPECT_EQ(holding.holding.is_slow_consumer(owed), is_slow);
    // Once it has gone, or fallen back, its time starts again.
    EXPECT_FALSE(holding.holding.is_slow_consumer(2 * budget));
    EXPECT_EQ(holding.holding.is_slow_consumer(owed), is_slow);
  }
}

}  // namespace
}  // namespace drovan::test
