#include <functional>
#include <map>

#include "link/link_fixture.h"
#include "link/message_aggregate.h"
#include "link/send_window.h"
#include "link/stream_actor.h"
#include "protocol/json_message_converter.h"
#include "protocol/message_converter.h"
#include "protocol/stream.h"
#include "support/heap.h"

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

/// The rows of a list of a node with `children` children, each with a few configs, as a node actor builds them.
Variant list_rows(int children) {
  Variant::ArrayType rows{Variant::array_of("$is", "static")};
  for (int child = 0; child < children; ++child) {
    rows.push_back(
        Variant::array_of("child number " + std::to_string(child),
                          Variant::MapType{{"$is", "static"},
                                           {"$invokable", "config"},
                                           {"$name", "The child that has number " + std::to_string(child)}}));
  }
  return rows;
}

// The budget of a link counts what it holds for its peer: decoded rows take several times what they take on the wire.
TEST(Aggregation, CountsWhatItsItemsOccupyInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator does not tell what it holds";
#endif
  const std::size_t before = heap_bytes();
  MessageAggregateUpperLimit queue;
  std::size_t wire = 0;
  for (std::uint32_t rid = 1; rid <= 200; ++rid) {
    Message message(Response{.rid = rid, .stream = StreamStatus::open, .updates = list_rows(20)});
    wire += MessageConverter::from_message(WireFormat::json, message).size();
    queue.add(std::move(message));
  }
  const std::size_t held = heap_bytes() - before;
  EXPECT_GT(held, 2 * wire);
  EXPECT_GE(queue.bytes(), held * 9 / 10);
  EXPECT_LE(queue.bytes(), held * 3 / 2);
  while (!queue.empty()) queue.aggregate();
  EXPECT_EQ(queue.bytes(), 0U);
}

/// A request of `method` under `rid`; a close, list or invoke.
std::unique_ptr<Request> request_of(MethodType method, std::uint32_t rid) {
  std::unique_ptr<Request> request;
  if (method == MethodType::close) request = std::make_unique<CloseRequest>();
  if (method == MethodType::list) request = std::make_unique<ListRequest>();
  if (method == MethodType::invoke) {
    auto invoke = std::make_unique<InvokeRequest>();
    invoke->params = Variant::MapType{{"text", std::string(1 << 20, 'i')}};
    request = std::move(invoke);
  }
  request->rid = rid;
  return request;
}

Message with_request(std::unique_ptr<Request> request) {
  Message message;
  message.requests.push_back(std::move(request));
  return message;
}

// A closed stream whose request has not gone out costs nothing more: neither its request nor its close is sent. One
// that has gone out is closed at the peer.
TEST(Aggregation, TheCloseOfAStreamWhoseRequestWaitsTakesBothAway) {
  MessageAggregateUpperLimit queue;
  queue.add(with_request(request_of(MethodType::invoke, 1)));
  queue.add(with_request(request_of(MethodType::list, 2)));
  queue.add(with_request(request_of(MethodType::invoke, 3)));
  const std::size_t three = queue.bytes();
  queue.add(with_request(request_of(MethodType::close, 1)));
  queue.add(with_request(request_of(MethodType::close, 3)));
  EXPECT_LT(queue.bytes(), three / 4);
  EXPECT_EQ(drain(queue), (std::vector<std::vector<std::uint32_t>>{{2}}));
  EXPECT_EQ(queue.bytes(), 0U);

  queue.add(with_request(request_of(MethodType::close, 2)));
  queue.add(with_request(request_of(MethodType::list, 4)));
  queue.add(with_request(request_of(MethodType::close, 4)));
  EXPECT_EQ(drain(queue), (std::vector<std::vector<std::uint32_t>>{{2}}));
  EXPECT_TRUE(queue.empty());
}

/// Rows of a megabyte each, numbered in their first cell.
Variant long_rows(std::size_t count) {
  Variant::ArrayType rows;
  for (std::size_t row = 0; row < count; ++row) rows.push_back(Variant::array_of(row, std::string(1 << 20, 'r')));
  return rows;
}

TEST(Aggregation, SplitsTheRowsOfAResponseOverPartsOfItsStreamThatAddUp) {
  struct Case {
    StreamStatus whole;
    StreamMeta meta;
    std::vector<StreamStatus> statuses;
    StreamMeta later;  ///< of the parts after the first
  };
  using enum StreamStatus;
  const StreamMeta refresh{.mode = StreamingMode::refresh};
  const StreamMeta replace{
      .mode = StreamingMode::stream, .modifier = StreamModifier::replace, .start_index = 3, .end_index = 9};
  const Case cases[] = {
      {open, {}, {open, open, open}, {}},
      {initialize, refresh, {initialize, open, open}, {.mode = StreamingMode::append}},
      {closed,
       replace,
       {open, open, closed},
       {.mode = StreamingMode::stream, .modifier = StreamModifier::insert, .start_index = 3}},
  };
  for (const Case& each : cases) {
    MessageAggregateUpperLimit queue;
    queue.add(Message(Response{.rid = 4,
                               .stream = each.whole,
                               .meta = each.meta,
                               .columns = "columns",
                               .updates = long_rows(40),
                               .error = "error"}));
    std::vector<Response> parts;
    while (!queue.empty()) {
      Message message = queue.aggregate().message;
      message.msg = 0xFFFF'FFFF;
      message.ack = 0xFFFF'FFFF;
      const std::string frame = MessageConverter::from_message(WireFormat::json, message);
      EXPECT_LE(frame.size(), max_message_bytes);
      parts.push_back(std::move(MessageConverter::to_message(WireFormat::json, frame).responses.at(0)));
    }
    ASSERT_EQ(parts.size(), each.statuses.size());
    std::uint64_t next_row = 0;
    for (std::size_t index = 0; index < parts.size(); ++index) {
      const Response& part = parts[index];
      EXPECT_EQ(part.rid, 4U);
      EXPECT_EQ(part.stream, each.statuses[index]);
      EXPECT_EQ(part.columns.is_null(), index != 0);
      EXPECT_EQ(part.error.is_null(), index + 1 != parts.size());
      StreamMeta expected = index == 0 ? each.meta : each.later;
      if (index != 0 && expected.modifier == StreamModifier::insert) expected.start_index += next_row;
      EXPECT_EQ(part.meta, expected);
      for (const Variant& row : part.updates.as_array()) EXPECT_EQ(row[0], next_row++);
    }
    EXPECT_EQ(next_row, 40U);
  }
}

/// One item of each kind, `length` characters of 'x' long at its core.
struct Kind {
  const char* name;
  std::function<void(MessageAggregateUpperLimit&, std::size_t length)> add;
  std::function<std::size_t(std::size_t length)> size;  ///< what the item takes encoded
  bool becomes_an_error = false;                        ///< in the message when refused, as a response does
};

std::vector<Kind> kinds() {
  const auto row_of = [](std::size_t length) { return Variant::array_of(std::string(length, 'x')); };
  const auto list_row_of = [](std::size_t length) { return Variant::array_of("$name", std::string(length, 'x')); };
  const auto response = [](Variant row) {
    return Response{.rid = 5, .stream = StreamStatus::open, .updates = Variant::array_of(std::move(row))};
  };
  const auto batch = [](std::size_t length) { return "[1,\"" + std::string(length, 'x') + "\",\"ts\"]"; };
  const auto request = [](std::size_t length) {
    auto set = std::make_unique<SetRequest>();
    set->rid = 6;
    set->path = "/a/b";
    set->value = std::string(length, 'x');
    return set;
  };
  return {
      {"invoke row", [=](auto& queue, std::size_t n) { queue.add(Message(response(row_of(n)))); },
       [=](std::size_t n) { return encoded_size(response(row_of(n))); }, true},
      {"list row", [=](auto& queue, std::size_t n) { queue.add(Message(response(list_row_of(n)))); },
       [=](std::size_t n) { return encoded_size(response(list_row_of(n))); }, true},
      {"value",
       [=](auto& queue, std::size_t n) {
         queue.add(ValueChannel::Batch{batch(n), 1});
       },
       [=](std::size_t n) { return encoded_size(Response{.rid = 0, .encoded_updates = batch(n)}); }},
      {"request",
       [=](auto& queue, std::size_t n) {
         Message message;
         message.requests.push_back(request(n));
         queue.add(std::move(message));
       },
       [=](std::size_t n) { return encoded_size(*request(n)); }},
  };
}

TEST(Aggregation, AnItemOfTheLargestSizeGoesOutWholeAndOneByteMoreIsRefused) {
  constexpr std::size_t bound = MessageAggregateUpperLimit::max_item_bytes;
  for (const Kind& kind : kinds()) {
    const std::size_t core = bound - kind.size(0);
    ASSERT_EQ(kind.size(core), bound) << kind.name;
    for (const std::size_t length : {core - 1, core, core + 1}) {
      SCOPED_TRACE(testing::Message() << kind.name << ", " << kind.size(length) << " bytes");
      MessageAggregateUpperLimit queue;
      kind.add(queue, length);
      std::vector<MessageAggregateUpperLimit::Aggregate> aggregates;
      for (int turn = 0; turn < 3 && !queue.empty(); ++turn) aggregates.push_back(queue.aggregate());
      ASSERT_TRUE(queue.empty());
      ASSERT_EQ(aggregates.size(), 1U);
      Message& message = aggregates[0].message;
      message.msg = 0xFFFF'FFFF;
      message.ack = 0xFFFF'FFFF;
      EXPECT_LE(MessageConverter::from_message(WireFormat::json, message).size(), max_message_bytes);
      const bool fits = length <= core;
      EXPECT_EQ(aggregates[0].refusals.size(), fits ? 0U : 1U);
      if (!message.responses.empty()) {
        ASSERT_EQ(message.responses.size(), 1U);
        EXPECT_EQ(message.responses[0].error.is_null(), fits);
      }
      EXPECT_EQ(message.requests.size() + message.responses.size(), fits || kind.becomes_an_error ? 1U : 0U);
    }
  }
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
  using LinkTest::LinkTest;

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

/// Where an acknowledgement alone would wait for an hour, what we send carries it, or it goes at once.
class SlowAcknowledgements : public SendPath {
 protected:
  SlowAcknowledgements() : SendPath(TimeLimits{.ack_delay = std::chrono::hours(1)}) {}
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

// Only the answer can carry the acknowledgement here: alone it would wait for an hour.
TEST_F(SlowAcknowledgements, AnAcknowledgementGoesOutWithTheAnswerThatFollows) {
  peer_.send_frame(R"({"msg":5,"requests":[{"rid":1,"method":"list","path":"/"}]})");
  const Variant answer = next_message();
  EXPECT_EQ(answer["ack"], 5);
  EXPECT_EQ(answer["responses"][0]["rid"], 1);
}

// What answers nothing goes at once: the acknowledgement of a response, and of requests once half of the peer's window
// (taken to be as wide as ours) waits for it, or when ours is full so that nothing could carry it.
TEST_F(SlowAcknowledgements, AnAcknowledgementGoesAloneAtOnceWhenNothingWouldCarryItSoon) {
  const auto closing = [](int msg) {
    return R"({"msg":)" + std::to_string(msg) + R"(,"requests":[{"rid":99,"method":"close"}]})";
  };
  peer_.send_frame(R"({"msg":1,"responses":[{"rid":0,"updates":[]}]})");
  EXPECT_THAT(next_message(), IsJson(R"({"msg":1,"ack":1})"));
  for (int msg = 2; msg <= 5; ++msg) peer_.send_frame(closing(msg));
  EXPECT_THAT(next_message(), IsJson(R"({"msg":2,"ack":5})"));

  reconnect();
  pause();
  peer_.send_frame(closing(9));
  EXPECT_EQ(next_message()["ack"], 9);
}

// A responder that we have just sent requests gets the next soon, and it carries the acknowledgement of the answers
// before it. Without requests of ours lately, an answer is acknowledged at once (above).
TEST_F(SlowAcknowledgements, AnAnswerIsAcknowledgedByOurNextRequestWhenWeHaveJustSentOne) {
  const Recorder<InvokeResponse, std::error_code> invokes;
  const auto invoke = [&] {
    engine_.call(&LinkActor::invoke_request, "/a", Variant(), PermissionLevel::read, nullptr, invokes);
  };
  invoke();
  EXPECT_EQ(next_message()["requests"][0]["rid"], 1);
  peer_.send_frame(R"({"msg":7,"responses":[{"rid":1,"stream":"closed"}]})");
  invokes.next();
  invoke();
  const Variant carrier = next_message();
  EXPECT_EQ(carrier["ack"], 7);
  EXPECT_EQ(carrier["requests"][0]["rid"], 2);
}

TEST_F(SendPath, TheResponseThatClosesAStreamTakesItOutOfTheRegistryButNotANewerOne) {
  const NodePath registry_path = engine_.address.get_stream_path();
  const auto stream = [&] {
    return std::make_shared<SimpleActionStream>(*engine_.system, "/owner", 3, engine_.address);
  };
  const auto close = [&](const std::shared_ptr<ForwardStream>& ended) {
    engine_.call(&LinkActor::send_closing_response, Message(Response{.rid = 3, .stream = StreamStatus::closed}), ended);
    EXPECT_EQ(next_item()["rid"], 3);
  };
  auto first = stream();
  const std::weak_ptr<ForwardStream> gone = first;
  engine_.system->call_actor(registry_path, &IStreamActor::add_stream, first, Callback());
  close(first);
  first.reset();
  EXPECT_TRUE(gone.expired());

  const auto older = stream();
  engine_.system->call_actor(registry_path, &IStreamActor::add_stream, stream(), Callback());
  close(older);
  const auto registry = engine_.system->get_actor_as<StreamActor>(registry_path);
  run_in(*registry->mailbox(), [&] { EXPECT_EQ(registry->path_of(3), NodePath("/owner")); });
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

TEST_F(SendPath, AggregationRefusesWhatCannotFitEvenAloneAndSendsTheRest) {
  const std::string too_long(max_message_bytes, 'x');
  MessageAggregateUpperLimit queue;
  queue.add(Message(
      Response{.rid = 1, .stream = StreamStatus::open, .updates = Variant::array_of(Variant::array_of(too_long))}));
  auto request = std::make_unique<SetRequest>();
  request->rid = 2;
  request->path = "/far/away";
  request->value = too_long;
  Message message;
  message.requests.push_back(std::move(request));
  queue.add(std::move(message));
  const auto source = std::make_shared<Source>(*engine_.system);
  queue.add(ValueChannel::Batch{"[1," + too_long + "]", 1, {{source, 7}}});
  queue.add(Message(rows(3, 1)));

  std::vector<MessageAggregateUpperLimit::Refusal> refusals;
  std::vector<ValueChannel::Receipt> receipts;
  std::vector<Response> sent;
  while (!queue.empty()) {
    auto aggregate = queue.aggregate();
    std::ranges::move(aggregate.refusals, std::back_inserter(refusals));
    std::ranges::move(aggregate.receipts, std::back_inserter(receipts));
    std::ranges::move(aggregate.message.responses, std::back_inserter(sent));
    EXPECT_TRUE(aggregate.message.requests.empty());
  }
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].rid, 1U);
  EXPECT_EQ(sent[0].stream, StreamStatus::closed);
  EXPECT_EQ(sent[0].error, too_long_for(1).error);
  EXPECT_EQ(sent[1].rid, 3U);
  ASSERT_EQ(refusals.size(), 3U);
  EXPECT_EQ(std::tie(refusals[0].rid, refusals[0].is_request), std::tuple(1U, false));
  EXPECT_EQ(std::tie(refusals[1].rid, refusals[1].path, refusals[1].is_request),
            std::tuple(2U, NodePath("/far/away"), true));
  EXPECT_EQ(std::tie(refusals[2].rid, refusals[2].path), std::tuple(0U, NodePath("/source")));
  for (const auto& refusal : refusals) EXPECT_GT(refusal.bytes, max_message_bytes);
  // Committed with the message after it, so that nothing sent before it is released unacknowledged.
  ASSERT_EQ(receipts.size(), 1U);
  EXPECT_EQ(receipts[0].val_id, 7U);
}

TEST_F(SendPath, ARequestTooLongToSendIsAnsweredHereWithAnErrorAndTheNextGoesOut) {
  const Recorder<std::error_code, Variant> replies;
  engine_.call(&LinkActor::set_request, "/a", std::string(max_message_bytes, 'x'), PermissionLevel::config, replies);
  engine_.call(&LinkActor::set_request, "/b", 1, PermissionLevel::config, replies);
  EXPECT_EQ(std::get<Variant>(replies.next()), too_long_for(0).error);
  EXPECT_EQ(next_message()["requests"][0]["path"], "/b");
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

/// Has the engine owe the peer `responses` of `bytes` each, which the peer does not read yet, and then sends it an
/// invoke and, behind it, the answer to a request of the engine's own. Returns whether the invoke had run when the
/// answer came: a held peer's requests wait, while its answers are still read. Then the peer reads and acknowledges
/// all, and the invoke runs. With `full_window`, the peer owes acknowledgements for a full window before.
bool invoked_before_the_peer_reads(Endpoint& engine, ScriptedPeer& peer, std::uint32_t responses, std::size_t bytes,
                                   bool full_window = false) {
  const Recorder<Variant> invoked;
  engine.add(NodeBuilder("/").make_node("act").action(
      orn_sdk::Action(PermissionLevel::read, [invoked](const auto& stream, const NodePath&, const Variant&, auto&) {
        invoked(Variant(true));
        stream->set_result(std::make_unique<ActionValuesResult>(std::vector<Variant>{}));
      })));
  const Recorder<std::error_code, Variant> replies;
  engine.call(&LinkActor::set_request, "/there", 1, PermissionLevel::config, replies);
  const Variant asked = json_parse(peer.read_frame().payload);
  for (std::uint32_t rid = 2; full_window && rid <= 8; ++rid) {
    engine.call(&LinkActor::send_message, Message(Response{.rid = rid}), Callback());
    peer.read_frame();
  }
  // Answers, each whole: a stream's rows would end with their stream past the budget.
  const std::string row(bytes, 'a');
  for (std::uint32_t rid = 101; rid < 101 + responses; ++rid) {
    engine.call(&LinkActor::send_message, Message(Response{.rid = rid, .stream = StreamStatus::closed, .updates = row}),
                Callback());
  }
  peer.send_frame(R"({"msg":777,"requests":[{"rid":1,"method":"invoke","path":"/act","params":{}}]})");
  peer.send_frame(R"({"msg":778,"responses":[{"rid":)" + to_json_string(asked["requests"][0]["rid"]) +
                  R"(,"stream":"closed"}]})");
  EXPECT_EQ(std::get<0>(replies.next()), success);
  const bool early = !invoked.empty();
  for (bool answered = false; !answered;) {
    const Variant message = json_parse(peer.read_frame().payload);
    peer.send_frame(R"({"ack":)" + to_json_string(message["msg"]) + "}");
    if (const Variant* sent = message.get("responses")) {
      for (const Variant& response : sent->as_array()) answered = answered || response["rid"] == 1;
    }
  }
  invoked.next();
  return early;
}

// Requests push back from sending: the peer's invoke waits until what was queued for it has been written.
TEST(SendBudget, RequestsWaitWhileWhatIsNotWrittenExceedsTheBudget) {
  Endpoint engine(8, 64 << 10);
  ScriptedPeer peer = engine.connect();
  EXPECT_FALSE(invoked_before_the_peer_reads(engine, peer, 20, 1 << 20));
}

// A peer that owes acknowledgements for a full window gets what waits for it, and its requests go on only once that is
// written, far below the budget: one that reads everything and never acknowledges would otherwise keep a budget's
// worth of responses waiting here for as long as it floods.
TEST(SendBudget, APeerThatOwesAFullWindowIsServedOnlyOnceWhatWaitsForItIsWritten) {
  Endpoint engine(8, Configuration::default_max_send_queue_bytes);
  ScriptedPeer peer = engine.connect();
  EXPECT_FALSE(invoked_before_the_peer_reads(engine, peer, 40, 400 << 10, true));
}

// A peer that leaves while its requests wait for its answers to be written takes them along: they once held its
// connection, and all that its link had read, for as long as the engine ran.
TEST(SendBudget, APeerThatLeavesWhileItsRequestsWaitLeavesNothingBehind) {
  Endpoint engine(
      with_time_limits(TimeLimits{.closing = 100ms, .departure_look = 10ms}, Endpoint::configuration_for(8, 64 << 10)));
  const Recorder<Variant> invoked;
  engine.add(NodeBuilder("/").make_node("act").action(orn_sdk::Action(
      PermissionLevel::read, [invoked](const auto&, const NodePath&, const Variant&, auto&) { invoked(Variant()); })));
  auto [connection, peer] = engine.dial();
  engine.bind(connection);
  const std::weak_ptr<IWSConnection> left = std::exchange(connection, nullptr);
  // The first invoke is never answered, so the engine owes it while a budget's worth waits for the peer.
  peer.send_frame(R"({"requests":[{"rid":1,"method":"invoke","path":"/act","params":{}}]})");
  invoked.next();
  const std::string row(1 << 20, 'a');
  for (std::uint32_t rid = 101; rid <= 120; ++rid) {
    engine.call(&LinkActor::send_message, Message(Response{.rid = rid, .stream = StreamStatus::closed, .updates = row}),
                Callback());
  }
  peer.send(peer.frame(R"({"requests":[{"rid":2,"method":"invoke","path":"/act","params":{}}]})") +
            peer.frame("", ScriptedPeer::close));
  peer.finish_sending();
  engine.disconnects.next();
  EXPECT_TRUE(eventually([&] { return left.expired(); }));
}

// Reading stops at the budget, but the peer's streams still bring more. A peer that stays far behind for long is
// dropped, with a record that names it, and what was held for it goes.
TEST(SendBudget, APeerThatStaysFarOverItsBudgetForLongIsDroppedAsASlowConsumer) {
  const LogCapture log;
  Endpoint engine(with_time_limits(TimeLimits{.slow_consumer = 200ms, .ping_period = 50ms},
                                   Endpoint::configuration_for(8, 64 << 10)));
  ScriptedPeer peer = engine.connect();
  const std::string row(1 << 20, 'a');
  for (std::uint32_t rid = 1; rid <= 40; ++rid) {
    engine.call(&LinkActor::send_message, Message(Response{.rid = rid, .stream = StreamStatus::closed, .updates = row}),
                Callback());
  }
  ASSERT_TRUE(log.wait_for("(3074)"));
  EXPECT_TRUE(log.contains("/peer"));
  peer.read_to_end();
  engine.disconnects.next();
}

// Past the budget a stream that its requester does not take ends: its rows give way to an error, and its source is told
// to close it as the requester's `close` would, while answers that close their streams stay whole.
TEST(SendBudget, TheStreamThatHoldsMostPastTheBudgetEndsWithAnErrorAndAtItsSource) {
  const LogCapture log;
  Endpoint engine(8, 1 << 20);
  ScriptedPeer peer = engine.connect();
  const NodePath registry_path = engine.address.get_stream_path();
  for (std::uint32_t rid : {5U, 6U}) {
    engine.system->call_actor(registry_path, &IStreamActor::add_stream,
                              std::make_shared<SimpleActionStream>(*engine.system, "/rows", rid, engine.address),
                              Callback());
  }
  // More than a message and the socket's buffers take, so that the rest waits here.
  const std::string row(256 << 10, 'a');
  const auto rows = [&](std::uint32_t rid, StreamStatus status) {
    engine.call(&LinkActor::send_message, Message(Response{.rid = rid, .stream = status, .updates = row}), Callback());
  };
  rows(6, StreamStatus::open);
  rows(7, StreamStatus::closed);
  constexpr int parts = 64;
  for (int part = 0; part < parts; ++part) rows(5, StreamStatus::open);

  std::map<std::uint32_t, std::vector<Variant>> received;
  const auto end_of_5 = [&] {
    return std::ranges::find_if(received[5], [](const Variant& response) { return response["stream"] == "closed"; });
  };
  while (received[7].empty() || end_of_5() == received[5].end()) {
    const Variant message = json_parse(peer.read_frame().payload);
    peer.send_frame(R"({"ack":)" + to_json_string(message["msg"]) + "}");
    for (const Variant& response : message["responses"].as_array()) {
      received[static_cast<std::uint32_t>(response["rid"].as_uint())].push_back(response);
    }
  }
  EXPECT_EQ((*end_of_5())["error"]["type"], make_error_code(broker_error::stream_not_taken).message());
  EXPECT_LT(end_of_5() - received[5].begin(), parts);
  ASSERT_EQ(received[7].size(), 1U);
  EXPECT_EQ(received[7][0]["updates"], row);
  EXPECT_TRUE(log.wait_for("(3081)"));
  const auto registry = engine.system->get_actor_as<StreamActor>(registry_path);
  EXPECT_TRUE(eventually([&] {
    bool ended = false;
    run_in(*registry->mailbox(), [&] { ended = registry->path_of(5).empty() && !registry->path_of(6).empty(); });
    return ended;
  }));
}

}  // namespace
}  // namespace drovan::test
