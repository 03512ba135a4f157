#include "core/memory_ceiling.h"

#include <gtest/gtest.h>

#include "core/send_ledger.h"

namespace drovan::test {
namespace {

constexpr std::size_t megabyte = 1 << 20;

struct Counted {
  SendLedger::Share share;
  int drops = 0;

  Counted() : share([this] { ++drops; }) {}
};

// The ledger knows who holds what: the one that holds most goes first, and only if it holds at least as much as asked.
TEST(SendLedger, DropsTheLinkThatHoldsMostIfItHoldsEnough) {
  SendLedger ledger(0);
  Counted small;
  Counted large;
  ledger.report(small.share, 2 * megabyte, false);
  ledger.report(large.share, 5 * megabyte, false);
  EXPECT_FALSE(ledger.drop_largest(5 * megabyte + 1));
  EXPECT_TRUE(ledger.drop_largest(megabyte));
  EXPECT_EQ(large.drops, 1);
  EXPECT_EQ(small.drops, 0);
  ledger.leave(large.share);
  EXPECT_TRUE(ledger.drop_largest(megabyte));
  EXPECT_EQ(small.drops, 1);
  ledger.leave(small.share);
  EXPECT_FALSE(ledger.drop_largest(0));
}

// The level follows what the process holds, with a margin below each bound; at the ceiling only a peer over its own
// budget is dropped, well above it whoever holds most.
TEST(MemoryCeiling, ItsLevelFollowsWhatIsHeldAndShedsInItsOrder) {
  const std::uint64_t ceiling = 160 * megabyte;
  const std::uint64_t budget = 10 * megabyte;
  SendLedger ledger(0);
  MemoryCeiling memory(ceiling, ledger, budget);
  Counted within;
  ledger.report(within.share, budget, false);
  using enum MemoryCeiling::Level;
  const struct {
    std::uint64_t held;
    MemoryCeiling::Level level;
    int drops;
  } samples[] = {
      {ceiling - 1, below, 0},
      {ceiling, full, 0},                 // at the ceiling, but the peer is within its budget
      {ceiling - ceiling / 16, full, 0},  // in the margin below it
      {ceiling - ceiling / 16 - 1, below, 0},
      {ceiling + ceiling / 8 - 1, full, 0},
      {ceiling + ceiling / 8, over, 1},  // whoever holds most
      {ceiling + ceiling / 16, over, 2},
      {ceiling + ceiling / 16 - 1, full, 2},
  };
  for (const auto& sample : samples) {
    memory.take_sample(sample.held);
    EXPECT_EQ(memory.level(), sample.level) << sample.held;
    EXPECT_EQ(within.drops, sample.drops) << sample.held;
  }
  Counted beyond;
  ledger.report(beyond.share, budget + megabyte, false);
  memory.take_sample(ceiling);
  EXPECT_EQ(beyond.drops, 1);
  EXPECT_EQ(within.drops, 2);
  ledger.leave(beyond.share);
  ledger.leave(within.share);
}

TEST(MemoryCeiling, WithoutACeilingIsNeverFull) {
  SendLedger ledger(0);
  MemoryCeiling memory(0, ledger, 0);
  memory.take_sample(UINT64_MAX);
  EXPECT_FALSE(memory.is_full());
}

// The figures come from the process itself: what it holds grows with what it allocates, and the machine has more.
TEST(MemoryCeiling, MeasuresTheProcessAndTheMachine) {
  const std::uint64_t before = MemoryCeiling::process_bytes();
  EXPECT_GT(before, 0U);
  EXPECT_GT(MemoryCeiling::machine_bytes(), before);
}

}  // namespace
}  // namespace drovan::test
