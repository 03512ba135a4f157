#include <functional>
#include <set>

#include "core/optional.h"
#include "core/random.h"
#include "core/scope_guard.h"
#include "core/watermark.h"
#include "support/expect_error.h"

namespace drovan {
namespace {

TEST(Random, FillsAllItIsAskedFor) {
  const Random random;
  EXPECT_TRUE(random.get_bytes(0).empty());
  const auto bytes = random.get_bytes(65535);
  ASSERT_EQ(bytes.size(), 65535U);
  EXPECT_EQ(std::set(bytes.end() - 20000, bytes.end()).size(), 256U);
  EXPECT_NE(random.get_bytes(16), random.get_bytes(16));
}

TEST(Optional, ThrowsUntilItHoldsAValue) {
  Optional<int> number;
  EXPECT_ERROR(number.value(), orn_error::bad_optional_value);
  number = 1;
  ++number.value();
  EXPECT_EQ(number.value(), 2);
}

TEST(ScopeExit, RunsOnceAlsoWhileUnwindingAndSkipsAnEmptyAction) {
  int runs = 0;
  try {
    const ScopeExit empty{std::function<void()>()};
    const ScopeExit count([&] { ++runs; });
    throw 0;
  } catch (int) {
    EXPECT_EQ(runs, 1);
  }
}

// Each look in turn, at the bounds: rising it turns high one above the mark, falling it stays high one above half.
TEST(Watermark, IsHighAboveTheMarkUntilTheLevelIsBackAtHalfOfIt) {
  struct Look {
    std::size_t level;
    std::size_t mark;
    bool high;
  };
  Watermark watermark;
  for (const Look& look : {Look{100, 100, false},
                           {101, 100, true},
                           {51, 100, true},
                           {50, 100, false},
                           {51, 100, false},
                           {101, 100, true},
                           {26, 50, true},
                           {25, 50, false},
                           {0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << look.level << " of " << look.mark);
    EXPECT_EQ(watermark.update(look.level, look.mark), look.high);
    EXPECT_EQ(watermark.is_high(), look.high);
  }
  watermark.raise();
  EXPECT_TRUE(watermark.update(51, 100));
  EXPECT_FALSE(watermark.update(50, 100));
}

}  // namespace
}  // namespace drovan
