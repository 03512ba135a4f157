#include "link/link_fixture.h"
#include "link/message_aggregate.h"
#include "link/send_window.h"
#include "protocol/message_converter.h"

namespace drovan::test {
namespace {

Response rows(std::uint32_t rid, std::size_t count) { return {.rid = rid, .updates = Variant::ArrayType(count)}; }

/// The rids of each message that the queue yields.
std::vector<std::vector<std::uint32_t>> drain(MessageAggregateUpperLimit& queue) {
  std::vector<std::vector<std::uint32_t>> messages;
  while (!queue.empty()) {
    Message message = queue.aggregate().message;
    message.msg = 1;
    EXPECT_LE(MessageConverter::from_message(WireFormat::json, message).size(), IWSConnection::max_message_size);
    auto& rids = messages.emplace_back();
    for (const auto& request : message.requests) rids.push_back(request->rid);
    for (const Response& response : message.responses) rids.push_back(response.rid);
  }
  return messages;
}

TEST(Aggregation, MergesInOrderUpToTheRowLimit) {
  MessageAggregateUpperLimit queue;
  std::uint32_t rid = 0;
  for (const std::size_t count : {30'000, 10'000, 1, 50'000, 1, 2}) queue.add(Message(rows(++rid, count)));
  EXPECT_EQ(drain(queue), (std::vector<std::vector<std::uint32_t>>{{1, 2}, {3}, {4}, {5, 6}}));
}

TEST(Aggregation, StaysBelowWhatAPeerAcceptsWhateverTheEscapesCost) {
  MessageAggregateUpperLimit queue;
  const std::string escaped(1'000'000, '\x01');
  for (std::uint32_t rid = 1; rid <= 3; ++rid) queue.add(Message(Response{.rid = rid, .updates = escaped}));
  for (int count = 0; count < 3; ++count) {
    auto request = std::make_unique<SetRequest>();
    request->value = Variant::MapType{{"key", Variant::array_of(escaped)}};
    Message message;
    message.requests.push_back(std::move(request));
    queue.add(std::move(message));
  }
  for (int count = 0; count < 5; ++count) queue.add(ValueChannel::Batch{std::string(4'000'000, '1'), 1});
  EXPECT_GT(drain(queue).size(), 3U);
}

TEST(SendWindow, SkipsZeroAndMatchesAcknowledgementsAcrossTheWrap) {
  SendWindow window(0xFFFF'FFFE);
  for (const std::uint32_t id : {0xFFFF'FFFFU, 1U, 2U}) {
    EXPECT_EQ(window.next_id(), id);
    window.await_ack(id, {});
  }
  for (const auto& [ack, missed] : {std::pair(0xFFFF'FFFFU, 2U), {1, 1}, {0xFFFF'FFFF, 1}, {1000, 0}}) {
    window.acknowledge(ack, [](auto&&) {});
    EXPECT_EQ(window.get_missed_acks(), missed);
  }
}

/// A source of values that reports what is committed to it.
class Source : public ISubscriptionActor {
 public:
  using ISubscriptionActor::ISubscriptionActor;

  void send(ValueChannel& channel) { channel.send_value(*this, bookmark_, 7, "0", "ts", ++last_id_); }
  void commit(const LinkNodePath&, std::uint64_t val_id) override { commits(val_id); }

  const NodePath& get_path() const override { return path_; }
  void add_subscription(const LinkNodePath&, std::uint32_t, QoS, Callback) override {}
  void remove_subscription(const LinkNodePath&, Callback) override {}
  void update_value(const Variant&, std::chrono::system_clock::time_point) override {}
  void on_disconnected(const LinkNodePath&, Done) override {}
  void on_connected(const LinkNodePath&, Done) override {}
  void on_hold(const LinkNodePath&) override {}
  void on_resume(const LinkNodePath&) override {}

  Recorder<std::uint64_t> commits;

 private:
  NodePath path_ = "/source";
  ValueChannel::Bookmark bookmark_;
  std::uint64_t last_id_ = 0;
};

class SendPath : public LinkTest {
 protected:
  void send(Response response) { engine_.call(&LinkActor::send_message, Message(std::move(response)), Callback()); }
  void acknowledge(const Variant& message) { peer_.send_frame(R"({"ack":)" + to_json_string(message["msg"]) + "}"); }

  /// Returns the messages that fill the window.
  std::vector<Variant> pause() {
    std::vector<Variant> messages;
    for (std::uint32_t rid = 1; rid <= 8; ++rid) {
      send({.rid = rid});
      messages.push_back(next_message());
      // These take ids, but no room in the window.
      expect_silence();
    }
    return messages;
  }
};

TEST_F(SendPath, PausesAfterEightMessagesStillAcknowledgesAndResumesAtTheSecondAck) {
  const std::vector<Variant> sent = pause();
  EXPECT_THAT(sent.back(), IsJson(R"({"msg":15,"responses":[{"rid":8}]})"));
  send({.rid = 9});
  send({.rid = 10});
  expect_silence();
  acknowledge(sent[0]);
  expect_silence();
  acknowledge(sent[1]);
  EXPECT_THAT(next_message()["responses"], IsJson(R"([{"rid":9},{"rid":10}])"));
}

TEST_F(SendPath, ANewConnectionStartsAfreshWithNothingOfTheOld) {
  pause();
  send({.rid = 9});
  const auto old_channel = engine_.actor.lock()->value_channel();
  reconnect();
  EXPECT_TRUE(old_channel->is_closed());
  send({.rid = 10});
  EXPECT_THAT(next_message(), IsJson(R"({"msg":1,"responses":[{"rid":10}]})"));
}

TEST_F(SendPath, CommitsAValueWhenTheMessageThatCarriedItIsAcknowledged) {
  const auto source = std::make_shared<Source>(*engine_.system);
  const auto actor = engine_.actor.lock();
  run_in(*actor->mailbox(), [&] {
    actor->send_message(Message(rows(1, 40'000)), {});
    source->send(*actor->value_channel());
    source->send(*actor->value_channel());
  });
  const Variant without_values = next_message();
  const Variant with_values = next_message();
  EXPECT_THAT(with_values["responses"], IsJson(R"([{"rid":0,"updates":[[7,0,"ts"],[7,0,"ts"]]}])"));
  source->send(*actor->value_channel());
  const Variant later = next_message();

  acknowledge(without_values);
  expect_silence();
  run_in(*source->mailbox());
  EXPECT_TRUE(source->commits.empty());
  acknowledge(with_values);
  EXPECT_EQ(source->commits.next(), 2U);
  acknowledge(later);
  EXPECT_EQ(source->commits.next(), 3U);
}

// Reading pushes back from sending: the peer's next frame waits until what was queued for it has been written, while
// without the hold its acknowledgement would go out with the second message.
TEST(SendBudget, ReadingWaitsWhileWhatIsNotWrittenExceedsTheBudget) {
  constexpr int responses = 20;
  Endpoint engine(8, 64 << 10);
  ScriptedPeer peer = engine.connect();
  const std::string large(1 << 20, 'a');
  for (std::uint32_t rid = 1; rid <= responses; ++rid) {
    engine.call(&LinkActor::send_message, Message(Response{.rid = rid, .updates = large}), Callback());
  }
  // The read under way takes the first frame; the hold keeps the second in the socket.
  peer.send_frame(R"({"msg":777,"responses":[{"rid":0,"updates":[]}]})");
  peer.send_frame(R"({"msg":778,"responses":[{"rid":0,"updates":[]}]})");

  int written = 0;
  for (;;) {
    const Variant message = json_parse(peer.read_frame().payload);
    if (const Variant* sent = message.get("responses")) written += static_cast<int>(sent->size());
    if (message.get("ack") && message["ack"] == 778) break;
  }
  EXPECT_GE(written, responses - 1);
}

}  // namespace
}  // namespace drovan::test
