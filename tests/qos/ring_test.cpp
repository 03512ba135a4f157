#include "qos/ring.h"

#include <memory>
#include <vector>

#include <gmock/gmock.h>

namespace drovan {
namespace {

using testing::ElementsAreArray;

std::vector<int> contents(const Ring<std::unique_ptr<int>>& ring) {
  std::vector<int> values;
  for (std::size_t position = 0; position < ring.size(); ++position) values.push_back(*ring[position]);
  return values;
}

// The queue of a node wraps round its block, and grows or shrinks while it does: the order must survive both.
TEST(RingTest, KeepsItsOrderAcrossTheEndOfItsBlockAndAcrossNewBlocks) {
  struct Step {
    std::size_t capacity;  // set before the step
    int pushed;            // values pushed, after popping as many as needed to make room
    std::vector<int> expected;
  };
  const std::vector<Step> steps = {
      {1, 1, {0}},
      {3, 2, {0, 1, 2}},
      {3, 2, {2, 3, 4}},        // the front is now in the middle of the block
      {5, 2, {2, 3, 4, 5, 6}},  // moved from a wrapped block into a larger one
      {5, 3, {5, 6, 7, 8, 9}},
      {8, 0, {5, 6, 7, 8, 9}},
      {5, 1, {6, 7, 8, 9, 10}},  // smaller again, just holding them
  };
  Ring<std::unique_ptr<int>> ring;
  EXPECT_TRUE(ring.empty());
  EXPECT_TRUE(ring.full());
  int next = 0;
  for (const Step& step : steps) {
    ring.set_capacity(step.capacity);
    for (int i = 0; i < step.pushed; ++i) {
      if (ring.full()) ring.pop_front();
      ring.push_back(std::make_unique<int>(next++));
    }
    EXPECT_EQ(ring.capacity(), step.capacity);
    EXPECT_THAT(contents(ring), ElementsAreArray(step.expected)) << "after " << next << " values";
    EXPECT_EQ(*ring.front(), step.expected.front());
    EXPECT_EQ(*ring.back(), step.expected.back());
  }
  while (!ring.empty()) ring.pop_front();
  ring.set_capacity(0);
  EXPECT_EQ(ring.capacity(), 0U);
}

}  // namespace
}  // namespace drovan
