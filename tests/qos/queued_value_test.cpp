#include "qos/queued_value.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace drovan {
namespace {

// A value's text is held in place up to a bound and on the heap beyond it; copies and moves must keep both intact.
TEST(QueuedValueTest, KeepsItsTextsThroughCopiesAndMovesOnEitherSideOfItsBound) {
  const std::string timestamp = "2021-03-04T05:06:07.008+00:00";
  for (const std::size_t size : {0, 1, 18, 19, 20, 200}) {
    const std::string json(size, '7');
    SCOPED_TRACE(size);
    const QueuedValue original(5, json, timestamp);
    const auto expect_whole = [&](const QueuedValue& value) {
      EXPECT_EQ(value.val_id(), 5U);
      EXPECT_EQ(value.json(), json);
      EXPECT_EQ(value.timestamp(), timestamp);
    };
    expect_whole(original);
    QueuedValue copy(original);
    expect_whole(copy);
    QueuedValue moved(std::move(copy));
    expect_whole(moved);
    QueuedValue assigned(9, "1", "");
    assigned = moved;
    expect_whole(assigned);
    assigned = QueuedValue(original);
    expect_whole(assigned);
    std::vector<QueuedValue> grown;
    for (int i = 0; i < 5; ++i) grown.push_back(original);
    for (const QueuedValue& value : grown) expect_whole(value);
  }
}

}  // namespace
}  // namespace drovan
