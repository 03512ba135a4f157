#include <functional>
#include <set>

#include "core/optional.h"
#include "core/random.h"
#include "core/scope_guard.h"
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

}  // namespace
}  // namespace drovan
