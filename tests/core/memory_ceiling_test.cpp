#include "core/memory_ceiling.h"

#include <gtest/gtest.h>

#include "core/peer_account.h"

namespace drovan::test {
namespace {

constexpr std::size_t megabyte = 1 << 20;
using Holding = PeerAccount::Holding;

struct Counted {
  std::shared_ptr<PeerAccount> account;
  int sheds = 0;

  Counted(PeerAccounts& accounts, std::string name, std::size_t sending) : account(accounts.open(std::move(name))) {
    account->set_shedder([this] { ++sheds; });
    account->set(Holding::sending, sending);
  }
};

// The ledger knows who holds what, by all that each peer holds: the one that holds most goes first, and only if it
// holds at least as much as asked; a peer that cannot be shed, or holds less than a grain, is passed over.
TEST(PeerAccounts, ShedsThePeerThatHoldsMostInAllIfItHoldsEnough) {
  PeerAccounts accounts;
  Counted small(accounts, "small", 2 * megabyte);
  Counted large(accounts, "large", megabyte);
  large.account->charge(Holding::arriving, 3 * megabyte);
  large.account->charge(Holding::subscriptions, megabyte);
  const auto unsheddable = accounts.open("unsheddable");
  unsheddable->charge(Holding::owed, 50 * megabyte);
  EXPECT_EQ(large.account->held(), 5 * megabyte);
  EXPECT_EQ(large.account->describe(), "5242880 bytes (arriving 3145728, sending 1048576, subscriptions 1048576)");
  EXPECT_EQ(accounts.total(), 57 * megabyte);

  EXPECT_FALSE(accounts.shed_largest(5 * megabyte + 1, ""));
  EXPECT_TRUE(accounts.shed_largest(megabyte, ""));
  EXPECT_EQ(large.sheds, 1);
  EXPECT_EQ(small.sheds, 0);
  large.account->release(Holding::arriving, 3 * megabyte);
  large.account->set(Holding::sending, 0);
  large.account->release(Holding::subscriptions, megabyte - PeerAccounts::grain + 1);
  EXPECT_TRUE(accounts.shed_largest(0, ""));
  EXPECT_EQ(small.sheds, 1);
  small.account->set(Holding::sending, 0);
  EXPECT_FALSE(accounts.shed_largest(0, "")) << "what holds less than a grain is never shed";
  EXPECT_EQ(accounts.holder_count(), 1U);
}

TEST(PeerAccounts, AnAccountThatGoesTakesItsShareOfTheTotal) {
  PeerAccounts accounts;
  {
    const auto account = accounts.open("gone");
    account->charge(Holding::requests, 10 * megabyte);
    EXPECT_EQ(accounts.total(), 10 * megabyte);
  }
  EXPECT_EQ(accounts.total(), 0U);
  EXPECT_EQ(accounts.holder_count(), 0U);
}

// The level follows what the process holds, with a margin below each bound; at the ceiling only a peer over its own
// budget is shed, well above it, or at it for long, whoever holds most.
TEST(MemoryCeiling, ItsLevelFollowsWhatIsHeldAndShedsInItsOrder) {
  const std::uint64_t ceiling = 160 * megabyte;
  const std::uint64_t budget = 10 * megabyte;
  PeerAccounts accounts;
  MemoryCeiling memory(ceiling, accounts, budget);
  Counted within(accounts, "within", budget);
  using enum MemoryCeiling::Level;
  const struct {
    std::uint64_t held;
    MemoryCeiling::Level level;
    int sheds;
  } samples[] = {
      {ceiling - 1, below, 0},
      {ceiling, full, 0},                 // at the ceiling, but the peer is within its budget
      {ceiling - ceiling / 16, full, 0},  // in the margin below it
      {ceiling - ceiling / 16 - 1, below, 0},
      {ceiling + ceiling / 8 - 1, full, 0},
      {ceiling + ceiling / 8, over, 1},  // whoever holds most
      {ceiling + ceiling / 16, over, 2},
      {ceiling + ceiling / 16 - 1, full, 2},
      {ceiling - ceiling / 16 - 1, below, 2},
  };
  for (const auto& sample : samples) {
    memory.take_sample(sample.held);
    EXPECT_EQ(memory.level(), sample.level) << sample.held;
    EXPECT_EQ(within.sheds, sample.sheds) << sample.held;
  }
  Counted beyond(accounts, "beyond", budget + megabyte);
  memory.take_sample(ceiling);
  EXPECT_EQ(beyond.sheds, 1);
  EXPECT_EQ(within.sheds, 2);
}

// Peers that all hold as much as their budget allows still go, the largest first, once the process stays at its
// ceiling: otherwise it would refuse everyone's new work for as long as they stay.
TEST(MemoryCeiling, AtTheCeilingForLongTheLargestGoesWhateverItsBudget) {
  const std::uint64_t ceiling = 160 * megabyte;
  const std::uint64_t budget = 10 * megabyte;
  PeerAccounts accounts;
  MemoryCeiling memory(ceiling, accounts, budget);
  Counted smaller(accounts, "smaller", budget / 2);
  Counted larger(accounts, "larger", budget);
  for (int sample = 0; sample < MemoryCeiling::patience; ++sample) memory.take_sample(ceiling);
  EXPECT_EQ(larger.sheds + smaller.sheds, 0);
  memory.take_sample(ceiling);
  EXPECT_EQ(larger.sheds, 1);
  EXPECT_EQ(smaller.sheds, 0);
}

TEST(MemoryCeiling, WithoutACeilingIsNeverFull) {
  PeerAccounts accounts;
  MemoryCeiling memory(0, accounts, 0);
  memory.take_sample(UINT64_MAX);
  EXPECT_FALSE(memory.is_full());
}

}  // namespace
}  // namespace drovan::test
