#include "core/value_channel.h"

#include <gmock/gmock.h>

#include "support/test_system.h"

namespace drovan {
namespace {

using testing::ElementsAre;

struct Source : ISubscriptionActor {
  using ISubscriptionActor::ISubscriptionActor;
  const NodePath& get_path() const override { return path; }
  void add_subscription(const LinkNodePath&, std::uint32_t, QoS, Callback) override {}
  void remove_subscription(const LinkNodePath&, Callback) override {}
  void update_value(const Variant&, std::chrono::system_clock::time_point) override {}
  void commit(const LinkNodePath&, std::uint64_t val_id) override { commits.push_back(val_id); }
  void on_disconnected(const LinkNodePath&, Done) override {}
  void on_connected(const LinkNodePath&, Done) override {}
  void on_hold(const LinkNodePath&) override {}
  void on_resume(const LinkNodePath&) override { ++resumes; }

  NodePath path = "/source";
  ValueChannel::Bookmark bookmark;
  std::vector<std::uint64_t> commits;
  int resumes = 0;
};

struct ValueChannelTest : testing::Test {
  ~ValueChannelTest() override { channel->close(); }

  void send(Source& source, std::uint64_t val_id, const std::string& value = "1") {
    channel->send_value(source, source.bookmark, &source == a.get() ? 7 : 4294967294, value, "ts", val_id);
  }
  void settle() {
    test::run_in(*a->mailbox());
    test::run_in(*b->mailbox());
  }

  test::TestSystem system;
  std::shared_ptr<Source> a = std::make_shared<Source>(*system);
  std::shared_ptr<Source> b = std::make_shared<Source>(*system);
  int announcements = 0;
  std::shared_ptr<ValueChannel> channel =
      std::make_shared<ValueChannel>(LinkNodePath("/l"), [this] { ++announcements; });
};

TEST_F(ValueChannelTest, ABurstIsAnnouncedOnceAndCommitsOnlyWhatItsBatchCarried) {
  {
    const ValueChannel::Burst burst;
    send(*a, 1, "21.5");
    send(*b, 9, R"("x")");
    send(*a, 2, "null");
    EXPECT_EQ(announcements, 0);
  }
  EXPECT_EQ(announcements, 1);
  auto batch = channel->take().value();
  send(*a, 3);
  EXPECT_EQ(announcements, 2);
  EXPECT_EQ(batch.rows, R"([7,21.5,"ts"],[4294967294,"x","ts"],[7,null,"ts"])");

  channel->commit(std::move(batch.receipts));
  settle();
  EXPECT_THAT(a->commits, ElementsAre(2));
  EXPECT_THAT(b->commits, ElementsAre(9));
}

// The rows of a peer that reads value ids carry them, and mark those that it may have had before; others carry none.
TEST_F(ValueChannelTest, RowsCarryValueIdsOnlyForAPeerThatReadsThem) {
  const auto with_ids = std::make_shared<ValueChannel>(LinkNodePath("/l"), Done(), SIZE_MAX, true);
  for (const auto& target : {with_ids, channel}) {
    ValueChannel::Bookmark bookmark;
    target->send_value(*a, bookmark, 7, "1", "ts", 3, {3, false});
    target->send_value(*a, bookmark, 7, "2", "ts", 4, {18446744073709551615U, true});
    target->send_value(*a, bookmark, 7, "3", "ts", 5);
  }
  EXPECT_EQ(with_ids->take().value().rows, R"([7,1,"ts",3],[7,2,"ts",18446744073709551615,true],[7,3,"ts"])");
  EXPECT_EQ(channel->take().value().rows, R"([7,1,"ts"],[7,2,"ts"],[7,3,"ts"])");
  with_ids->close();
}

TEST_F(ValueChannelTest, BatchesAreBoundedByRowsAndBytes) {
  std::uint64_t val_id = 0;
  while (val_id <= ValueChannel::max_batch_rows) send(*a, ++val_id);
  send(*a, ++val_id, std::string(ValueChannel::max_batch_bytes + 1, '1'));
  send(*a, ++val_id);

  std::vector<std::size_t> sizes;
  while (auto batch = channel->take()) {
    sizes.push_back(batch->row_count);
    channel->commit(std::move(batch->receipts));
  }
  settle();
  EXPECT_THAT(sizes, ElementsAre(40'000, 1, 1, 1));
  EXPECT_THAT(a->commits, ElementsAre(40'000, 40'001, 40'002, 40'003));
}

TEST_F(ValueChannelTest, NoResumeIsMissedAndClosingDropsEverything) {
  channel->pause();
  channel->add_resume_observer(*a);
  settle();
  EXPECT_EQ(a->resumes, 0);
  channel->resume();
  channel->add_resume_observer(*b);  // it saw the pause, which has ended since
  settle();
  EXPECT_EQ(a->resumes, 1);
  EXPECT_EQ(b->resumes, 1);

  send(*a, 1);
  channel->close();
  send(*a, 2);
  EXPECT_FALSE(channel->take());
  EXPECT_EQ(a.use_count(), 1);
}

}  // namespace
}  // namespace drovan
