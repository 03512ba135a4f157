/*
 * Checks when a node may forget a subscription meant for a path below it. An entry first waits
 * under the name of the next child down, is taken out when that child can have it, and is then
 * noted as handed down until it is settled, removed or purged. The cases drive one object through
 * those steps and look at what is left.
 */
#include "node/pending_subscriptions.h"

#include <functional>

#include <gmock/gmock.h>

namespace drovan {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

const LinkNodePath peer(NodePath("/peer"));
const LinkNodePath other(NodePath("/other"));

PendingSubscriptions::Entry entry(const char* path, const LinkNodePath& subscriber = peer, std::uint32_t sid = 1) {
  return {{NodePath(path), subscriber, sid, QoS::volatile_}, {}, PermissionLevel::read};
}

// Each way in which a subscription handed down from /a stops waiting below it leaves /a holding nothing for it.
TEST(PendingSubscriptions, AHandedDownSubscriptionIsForgottenOnceNothingWaitsBelow) {
  struct Case {
    const char* name;
    std::function<void(PendingSubscriptions&)> ending;
  };
  const Case cases[] = {
      {"served or refused below", [](auto& pending) { EXPECT_TRUE(pending.settle("/a/b/c/d", peer)); }},
      {"unsubscribed here", [](auto& pending) { EXPECT_TRUE(pending.remove("/a/b/c/d", peer)); }},
      {"the child removed",
       [](auto& pending) {
         EXPECT_THAT(pending.forget_child("b"), ElementsAre(PendingSubscriptions::Key("/a/b/c/d", peer)));
       }},
      {"the subscriber gone", [](auto& pending) { EXPECT_THAT(pending.purge(peer), ElementsAre("b")); }},
  };
  for (const auto& [name, ending] : cases) {
    PendingSubscriptions pending(NodePath("/a"));
    pending.add(entry("/a/b/c/d"));
    ASSERT_EQ(pending.take("b").size(), 1) << name;
    pending.note_handed_down("/a/b/c/d", peer);
    ending(pending);
    EXPECT_TRUE(pending.empty()) << name;
    // A record left behind would make this purge name b once more.
    EXPECT_THAT(pending.purge(peer), IsEmpty()) << name;
  }
}

TEST(PendingSubscriptions, RecordsOfOneSubscriptionLeaveTheOthersInPlace) {
  PendingSubscriptions pending(NodePath("/a"));
  pending.note_handed_down("/a/b/x", peer);
  pending.note_handed_down("/a/b/y", peer);
  pending.note_handed_down("/a/b/x", other);
  pending.add(entry("/a/c/z"));
  EXPECT_FALSE(pending.settle("/a/b/z", peer));
  EXPECT_TRUE(pending.settle("/a/b/x", peer));
  EXPECT_FALSE(pending.settle("/a/b/x", peer));
  // Of peer's records only /a/b/y is still handed down, which yields b. The same purge drops its
  // entry waiting for c, so the take that follows finds nothing.
  EXPECT_THAT(pending.purge(peer), UnorderedElementsAre("b"));
  EXPECT_THAT(pending.take("c"), IsEmpty());
  EXPECT_THAT(pending.forget_child("b"), ElementsAre(PendingSubscriptions::Key("/a/b/x", other)));
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace drovan
