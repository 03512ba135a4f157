#include "core/send_ledger.h"

#include <array>

#include <gtest/gtest.h>

namespace drovan::test {
namespace {

constexpr std::size_t kilobyte = 1 << 10;

// Past the bound of all links together, those that hold at least their share of it stop reading, and go on again only
// once the sum is well below the bound.
TEST(SendLedger, HoldsBackTheLinksThatHoldMostOnceAllTogetherExceedTheBound) {
  SendLedger ledger(1024 * kilobyte);
  SendLedger::Share large;
  SendLedger::Share small;
  EXPECT_FALSE(ledger.report(large, 800 * kilobyte, false));
  EXPECT_FALSE(ledger.report(small, 224 * kilobyte, false));  // at the bound
  EXPECT_FALSE(ledger.report(large, 801 * kilobyte, false));  // below the grain: the sum stays at the bound
  EXPECT_TRUE(ledger.report(large, 900 * kilobyte, false));   // one grain above
  EXPECT_FALSE(ledger.report(small, 224 * kilobyte, false));
  EXPECT_TRUE(ledger.report(large, 700 * kilobyte, true));   // 924 KB: above the lower mark
  EXPECT_FALSE(ledger.report(large, 600 * kilobyte, true));  // 824 KB
  EXPECT_EQ(ledger.total(), 824 * kilobyte);
  ledger.leave(large);
  ledger.leave(small);
  EXPECT_EQ(ledger.total(), 0U);
}

// Links that all hold the same are all at their share: none takes on more, and together they stay near the bound.
TEST(SendLedger, ManyLinksThatHoldTheSameStayWithinTheBoundTogether) {
  SendLedger ledger(1024 * kilobyte);
  std::array<SendLedger::Share, 8> shares;
  for (auto& share : shares) EXPECT_FALSE(ledger.report(share, 128 * kilobyte, false));  // the bound, to the byte
  EXPECT_TRUE(ledger.admits(64 * kilobyte, 64 * kilobyte));                              // within a share
  EXPECT_FALSE(ledger.admits(128 * kilobyte, 1));
  EXPECT_TRUE(ledger.report(shares[0], 192 * kilobyte, false));
  EXPECT_TRUE(ledger.report(shares[1], 128 * kilobyte, false));  // at its share, while the sum is past the bound
  EXPECT_FALSE(ledger.admits(64 * kilobyte, 65 * kilobyte));
  for (auto& share : shares) ledger.leave(share);
  EXPECT_EQ(ledger.total(), 0U);
}

// Links that come one after another, each taking what it is let, once took a share each of what was left when they
// came: the bound times the harmonic number of their count, four times the bound for 32 of them.
TEST(SendLedger, LinksThatComeOneAfterAnotherStayWithinTheBoundAndHalfOfIt) {
  constexpr std::size_t megabyte = 1024 * kilobyte;
  SendLedger ledger(64 * megabyte);
  std::array<SendLedger::Share, 32> shares;
  for (auto& share : shares) {
    for (std::size_t held = 0; ledger.admits(held, megabyte);) ledger.report(share, held += megabyte, false);
  }
  EXPECT_LE(ledger.total(), 96 * megabyte);
  EXPECT_GE(ledger.total(), 64 * megabyte);
  for (auto& share : shares) ledger.leave(share);
}

TEST(SendLedger, WithoutABoundHoldsNothingBack) {
  SendLedger ledger(0);
  SendLedger::Share share;
  EXPECT_FALSE(ledger.report(share, SIZE_MAX / 2, false));
  ledger.leave(share);
}

}  // namespace
}  // namespace drovan::test
