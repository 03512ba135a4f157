/*
 * Walks one ReconnectBackoff through sixty growing waits, two more held at the sixty-second cap,
 * and a reset that brings the next one back to a second.
 */
#include "transport/reconnect_backoff.h"

#include <gtest/gtest.h>

namespace drovan {
namespace {

using std::chrono::seconds;

TEST(ReconnectBackoff, WaitsOneSecondLongerEachTimeUpToAMinuteAndStartsAgainAfterAConnection) {
  ReconnectBackoff backoff;
  for (int attempt = 1; attempt <= 60; ++attempt) ASSERT_EQ(backoff.next(), seconds(attempt));
  EXPECT_EQ(backoff.next(), seconds(60));
  EXPECT_EQ(backoff.next(), seconds(60));
  backoff.reset();
  EXPECT_EQ(backoff.next(), seconds(1));
}

}  // namespace
}  // namespace drovan
