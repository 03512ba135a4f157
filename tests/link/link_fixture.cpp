/*
 * Builds the engine side of the link tests and the scripted peer it talks to. An Endpoint starts a
 * system, gives it a link and that link's actor, and then dials and binds connections. Its helpers
 * wait on a Recorder until the engine has answered, so a test can go on without sleeping. LinkTest
 * adds reading of the engine's messages item by item on top of that.
 */
#include "link/link_fixture.h"

namespace drovan::test {
Configuration Endpoint::configuration_for(unsigned max_send_queue_length, std::uint64_t max_send_queue_bytes) {
  Configuration configuration = configuration_with(5);
  configuration.max_send_queue_length = max_send_queue_length;
  configuration.max_send_queue_bytes = max_send_queue_bytes;
  return configuration;
}

Configuration with_time_limits(const TimeLimits& limits, Configuration configuration) {
  configuration.time_limits = limits;
  return configuration;
}

Configuration with_time_limits(const TimeLimits& limits) {
  return with_time_limits(limits, Endpoint::configuration_for());
}

Endpoint::Endpoint(unsigned max_send_queue_length, std::uint64_t max_send_queue_bytes)
    : Endpoint(configuration_for(max_send_queue_length, max_send_queue_bytes)) {}

// The link takes the system, the address and the disconnects recorder, so the header must keep
// declaring those before it.
Endpoint::Endpoint(const Configuration& configuration)
    : system(configuration, [](ISystem& owner) { return NodeActor::create_root(owner); }),
      link(std::make_shared<Link>(*system, LinkType::both, address, DsId("peer", std::string(43, 'A')), Groups{"guest"},
                                  disconnects)) {
  const auto created = std::make_shared<LinkActor>(*system, link);
  system->add_actor({created});
  // The member is a weak pointer: the system keeps the actor alive, and removing it there can
  // really end it.
  actor = created;
}

void Endpoint::bind(const std::shared_ptr<IWSConnection>& connection, std::string_view first_bytes) {
  const Recorder<> bound;
  ASSERT_TRUE(link->try_bind(connection, link->link_type(), {first_bytes.begin(), first_bytes.end()}, bound));
  bound.next();
}

std::pair<std::shared_ptr<IWSConnection>, ScriptedPeer> Endpoint::dial(WireFormat format) {
  ScriptedListener listener;
  return dial(listener, format);
}

std::pair<std::shared_ptr<IWSConnection>, ScriptedPeer> Endpoint::dial(ScriptedListener& listener, WireFormat format) {
  const auto connection = PlainConnectionFactory(*system).create_ws_connection();
  const Recorder<std::error_code> opened;
  connection->establish_ws_connection("127.0.0.1", listener.port(), "/ws", format, opened);
  ScriptedPeer peer = listener.accept();
  // The handshake needs both ends. Waiting for "opened" before the peer has answered would block,
  // since this same thread plays the peer.
  peer.accept_websocket();
  EXPECT_EQ(opened.next(), success);
  return {connection, std::move(peer)};
}

ScriptedPeer Endpoint::connect(std::string_view first_bytes) {
  auto [connection, peer] = dial();
  bind(connection, first_bytes);
  // A structured binding is not moved implicitly on return, so the move has to be spelled out.
  return std::move(peer);
}

ScriptedPeer Endpoint::connect(ScriptedListener& listener) {
  auto [connection, peer] = dial(listener);
  bind(connection);
  return std::move(peer);
}

void Endpoint::connect_to(Endpoint& other) {
  LoopbackServer server(std::make_unique<PlainConnectionFactory>(*other.system));
  // Accepting is started before the dial and its result collected last, once this side's handshake
  // is through. The server lives until both links are bound.
  auto accepted = server.accept_websocket();
  const auto connection = PlainConnectionFactory(*system).create_ws_connection();
  const Recorder<std::error_code> opened;
  connection->establish_ws_connection("127.0.0.1", server.port(), "/ws", WireFormat::json, opened);
  ASSERT_EQ(opened.next(), success);
  bind(connection);
  other.bind(accepted.get());
}

void Endpoint::add(NodeBuilder builder) {
  const Recorder<std::vector<NodePath>, std::error_code> added;
  responder.add_node(std::move(builder), added);
  ASSERT_EQ(std::get<std::error_code>(added.next()), success);
}

void Endpoint::add_value(const std::string& name, Variant value) {
  // The dynamic type lets later calls of publish store a value of another type.
  add(NodeBuilder("/").make_node(name).type(ValueType::dynamic).value(std::move(value)).writable(Writable::write));
}

void Endpoint::publish(const NodePath& path, Variant value) {
  const Recorder<std::error_code> stored;
  responder.set_value(path, std::move(value), std::chrono::system_clock::now(), stored);
  ASSERT_EQ(stored.next(), success);
}

Variant LinkTest::next_item() {
  // Messages without requests or responses are passed over and not acknowledged. A message with id
  // 3, one request and two responses queues three items, requests first, and is acknowledged once
  // with 3; the next two calls then read nothing from the peer.
  while (items_.empty()) {
    const Variant message = next_message();
    for (const char* kind : {"requests", "responses"}) {
      if (const Variant* items = message.get(kind)) {
        items_.insert(items_.end(), items->as_array().begin(), items->as_array().end());
      }
    }
    if (!items_.empty()) peer_.send_frame(R"({"ack":)" + to_json_string(message["msg"]) + "}");
  }
  Variant item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void LinkTest::expect_silence() {
  // An update list needs an acknowledgement even when empty. Frames are handled in order, so the
  // one for 777 shows that all earlier frames have been dealt with. The payload check comes first,
  // so a payload in that same message fails too.
  peer_.send_frame(R"({"msg":777,"responses":[{"rid":0,"updates":[]}]})");
  for (;;) {
    const Variant message = next_message();
    EXPECT_FALSE(message.get("requests") || message.get("responses")) << message;
    if (message.get("ack") && message["ack"] == 777) return;
  }
}

void LinkTest::reconnect() {
  peer_.drop();
  // A link refuses a second connection while one is bound, so the loss must be reported before
  // connecting again. Items left from the old connection would otherwise be taken for new ones.
  engine_.disconnects.next();
  items_.clear();
  peer_ = engine_.connect();
}

}  // namespace drovan::test
