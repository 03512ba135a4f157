/*
 * Checks which pending connections are aborted when their requests hold too many bytes, for one
 * address or in all, or when the accounts must shed. The fixture's connections append their name
 * to aborted_ when they are given up, so that list shows who went and in what order. A test keeps
 * the registrations alive, reports sizes through hold() and compares aborted_ and held() with the
 * bounds.
 */
#include "broker/handshake/pending_connections.h"

#include <gmock/gmock.h>

#include "core/peer_account.h"
#include "support/log_capture.h"

namespace drovan::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// Pending connections whose requests may hold 1000 bytes in all and 800 from one address.
class PendingBytes : public testing::Test {
 protected:
  std::shared_ptr<PendingConnections::Registration> add(const std::string& address, const std::string& name) {
    return pending_.add(address, false, [this, name] { aborted_.push_back(name); }).registration;
  }

  LogCapture log_;
  PeerAccounts accounts_;
  PendingConnections pending_{AdmissionSettings{.max_pending_bytes = 1000, .max_pending_bytes_per_address = 800},
                              accounts_};
  std::vector<std::string> aborted_;
};

TEST_F(PendingBytes, AnAddressThatHoldsMoreThanItMayLosesItsOldestWhichThenCountsNoMore) {
  const auto first = add("a", "first");
  const auto second = add("a", "second");
  first->hold(400);
  second->hold(399);
  // hold() replaces the connection's last figure: 400 + 400 is 800, which is still allowed, while
  // adding to the 399 would pass the bound.
  second->hold(400);  // at the bound
  EXPECT_THAT(aborted_, IsEmpty());
  second->hold(401);
  EXPECT_THAT(aborted_, ElementsAre("first"));
  EXPECT_EQ(pending_.held(), 401U);
  // Were these 700 bytes of an aborted connection counted, the next line would take the address to
  // 1499.
  first->hold(700);  // as it ends
  second->hold(799);
  EXPECT_THAT(aborted_, ElementsAre("first"));
}

TEST_F(PendingBytes, PastTheBoundInAllTheAddressThatHoldsMostLosesItsOldestWhoeverGrew) {
  const auto crowd_first = add("crowd", "crowd first");
  const auto crowd_second = add("crowd", "crowd second");
  const auto other = add("other", "other");
  crowd_first->hold(400);
  crowd_second->hold(300);
  other->hold(300);  // at the bound in all
  EXPECT_THAT(aborted_, IsEmpty());
  // Now 1001 in all: the crowd's 700 outweigh these 301, so its oldest goes, leaving 300 + 301.
  other->hold(301);
  EXPECT_THAT(aborted_, ElementsAre("crowd first"));
  EXPECT_EQ(pending_.held(), 601U);
}

TEST_F(PendingBytes, WhenNoOtherCanMakeRoomTheConnectionThatGrewGoes) {
  const auto admitting = add("a", "admitting");
  auto growing = add("a", "growing");
  admitting->set_admitting(true);
  admitting->hold(500);
  // 500 + 301 passes 800, but the older connection is being admitted and is spared, so the one
  // that grew has to go.
  growing->hold(301);
  EXPECT_THAT(aborted_, ElementsAre("growing"));
  growing.reset();
  EXPECT_EQ(pending_.held(), 500U);
}

TEST_F(PendingBytes, TheCeilingShedsAllThatAnAddressHasPendingExceptWhatIsBeingAdmitted) {
  const auto admitting = add("a", "admitting");
  const auto first = add("a", "first");
  const auto second = add("a", "second");
  const auto other = add("b", "other");
  admitting->set_admitting(true);
  first->account()->charge(PeerAccount::Holding::arriving, PeerAccounts::grain);
  other->account()->charge(PeerAccount::Holding::arriving, PeerAccounts::grain - 1);
  ASSERT_TRUE(accounts_.shed_largest(1, "at the ceiling"));
  EXPECT_THAT(aborted_, ElementsAre("first", "second"));
  EXPECT_TRUE(log_.contains("the hellos of a"));
  first->account()->release(PeerAccount::Holding::arriving, PeerAccounts::grain);
  other->account()->release(PeerAccount::Holding::arriving, PeerAccounts::grain - 1);
}

}  // namespace
}  // namespace drovan::test
