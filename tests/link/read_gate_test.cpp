#include "link/read_gate.h"

#include <gtest/gtest.h>

#include "core/peer_account.h"
#include "protocol/message.h"

namespace drovan::test {
namespace {

constexpr std::size_t megabyte = 1 << 20;

/// A gate with a budget of 4 MiB, and whose ledger holds 64 MiB unless told otherwise.
struct Gate {
  explicit Gate(std::uint64_t in_all = 64 * megabyte) : ledger(in_all) {}

  /// An invoke of `rid` whose parameters hold `bytes`, and whether it went on at once. A request that waits adds its
  /// rid to `resumed` when it may go on.
  bool invoke(std::uint32_t rid, std::size_t bytes) {
    InvokeRequest request;
    request.rid = rid;
    request.params = std::string(bytes, 'p');
    return gate.pass_or_wait(request, [this, rid] { resumed.push_back(rid); });
  }
  bool close(std::uint32_t rid) {
    CloseRequest request;
    request.rid = rid;
    return gate.pass_or_wait(request, [this, rid] { resumed.push_back(rid); });
  }

  SendLedger ledger;
  PeerAccounts accounts;
  const std::shared_ptr<PeerAccount> account = accounts.open("/peer");
  ReadGate gate{4 * megabyte, ledger, *account};
  std::vector<std::uint32_t> resumed;
};

TEST(ReadGate, ReadsOnUntilItsFramesWaitAndAgainOnceOneHasGoneOn) {
  const struct {
    std::size_t frame;
    int reads;  // frames read before reading stops
  } cases[] = {{100, ReadGate::max_waiting_frames}, {ReadGate::max_waiting_bytes, ReadGate::max_waiting_frames}};
  for (const auto& [frame, reads] : cases) {
    SCOPED_TRACE(frame);
    Gate gate;
    int read = 1;
    while (gate.gate.on_frame_read(frame)) ++read;
    EXPECT_EQ(read, reads);
    EXPECT_EQ(gate.account->held(PeerAccount::Holding::requests), frame * reads);
    EXPECT_FALSE(gate.gate.is_reading());
    EXPECT_TRUE(gate.gate.on_frame_delivered(frame));
    EXPECT_TRUE(gate.gate.is_reading());
  }
}

// Past what all links may hold, a link that holds its share reads no frame behind a large one.
TEST(ReadGate, PastTheBoundInAllALargeFrameIsTheLastRead) {
  Gate gate(2 * megabyte);
  SendLedger::Share others;
  gate.ledger.report(others, 2 * megabyte, false);
  EXPECT_TRUE(gate.gate.on_frame_read(100));
  EXPECT_FALSE(gate.gate.on_frame_read(ReadGate::max_waiting_bytes));
  EXPECT_TRUE(gate.gate.on_frame_delivered(ReadGate::max_waiting_bytes));
  gate.ledger.leave(others);
}

// What a request costs counts from its going on until its first answer; the first always goes. A request that waited
// asks again at each answer, and goes on once it fits.
TEST(ReadGate, RequestsWaitWhileWhatIsOwedPassesTheBudgetAndAskAgainAtEachAnswer) {
  Gate gate;
  EXPECT_TRUE(gate.invoke(1, 3 * megabyte));
  EXPECT_TRUE(gate.invoke(2, 512 << 10));
  EXPECT_FALSE(gate.invoke(3, megabyte));
  EXPECT_GE(gate.account->held(PeerAccount::Holding::owed), 3 * megabyte + (512 << 10));
  gate.gate.on_answer(2);
  EXPECT_EQ(gate.resumed, std::vector<std::uint32_t>{3});
  EXPECT_FALSE(gate.invoke(3, megabyte));  // with the first still owed, the budget does not hold it
  gate.gate.on_answer(1);
  EXPECT_EQ(gate.resumed, (std::vector<std::uint32_t>{3, 3}));
  EXPECT_TRUE(gate.invoke(3, megabyte));
  EXPECT_TRUE(gate.close(3));  // a close settles what its stream was owed
  EXPECT_EQ(gate.gate.owed(), 0U);
  EXPECT_EQ(gate.account->held(PeerAccount::Holding::owed), 0U);
}

TEST(ReadGate, AHeldPeersRequestsWaitUntilItIsLetGo) {
  Gate gate;
  gate.gate.hold(true);
  EXPECT_FALSE(gate.invoke(1, 10));
  EXPECT_FALSE(gate.close(2));
  gate.gate.hold(false);
  EXPECT_EQ(gate.resumed, (std::vector<std::uint32_t>{1, 2}));
}

// Requests that wait when the connection ends go on at once, whatever is owed: they once stayed, and held their
// connection with them.
TEST(ReadGate, AtTheEndNoRequestWaitsAndNothingIsCharged) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    Gate gate;
    EXPECT_TRUE(gate.invoke(1, 5 * megabyte));  // past the budget, as only the first may be
    EXPECT_TRUE(gate.gate.on_frame_read(100));
    gate.gate.hold(held);
    EXPECT_FALSE(gate.invoke(2, 3 * megabyte));
    gate.gate.end();
    EXPECT_EQ(gate.resumed, std::vector<std::uint32_t>{2});
    EXPECT_TRUE(gate.invoke(3, 3 * megabyte));
    EXPECT_EQ(gate.account->held(), 0U);
    EXPECT_EQ(gate.ledger.total(), 0U);
  }
}

}  // namespace
}  // namespace drovan::test
