/*
 * Runs real links against a listener on which the test accepts connections and writes the broker's
 * answers by hand. make_link() builds a link from a command line, admit() brings it to an open
 * websocket, and read() collects what it sends. Callbacks are handed to Recorder objects, from
 * which the test takes one call at a time with next(). Recorders that a running link may still
 * call are declared before it, so that they outlive it.
 */
#include <sstream>

#include <gmock/gmock.h>

#include "core/base64.h"
#include "core/json_utils.h"
#include "protocol/key.h"
#include "sdk/orn_link.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/recorder.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

namespace veltra::orn_sdk {
namespace {

using namespace std::chrono_literals;
using drovan::broker_error;
using drovan::network_error;
using drovan::test::Recorder;
using drovan::test::ScriptedPeer;
using testing::ElementsAre;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using Outcomes = Recorder<std::error_code>;

/// The test plays the broker.
class SdkLink : public testing::Test {
 protected:
  // An empty `url` stands for the test's own listener. The check inside is an EXPECT because
  // ASSERT macros need a function that returns void.
  std::unique_ptr<Link> make_link(LinkType type, std::string url = {}) {
    if (url.empty()) url = broker.url();
    const char* arguments[] = {"link", "--broker", url.c_str(), "--workers", "2"};
    FileConfigLoader loader;
    LinkOptions options("probe", loader);
    std::ostringstream complaints;
    EXPECT_TRUE(options.parse(std::size(arguments), arguments, complaints)) << complaints.str();
    return std::make_unique<Link>(std::move(options), type);
  }

  /// Takes the link through its handshake. `request_line` then tells who it is.
  ScriptedPeer admit() {
    // The handshake takes two connections: a plain HTTP request, whose answer names the path
    // `/ws`, and then the websocket itself.
    ScriptedPeer http = broker.accept();
    const std::string head = http.read_http().head;
    // Cuts the head before its first carriage return, which leaves the line with the method and
    // the address, including the dsId.
    request_line = head.substr(0, head.find('\r'));
    const std::string key = drovan::Base64Helper::url_encode_base64(drovan::Key::create_key()->get_public_key_part());
    http.respond("200 OK", R"({"wsUri":"/ws","salt":"s","path":"/downstream/probe","format":"json","version":"1.1.2",)"
                           R"("publicKey":")" +
                               key + R"(","tempKey":")" + key + "\"}");
    ScriptedPeer socket = broker.accept();
    socket.accept_websocket();
    // The link opens with an empty message; taking it here lets tests start with the first frame
    // that matters.
    EXPECT_EQ(socket.read_frame().payload, "{}");
    return socket;
  }

  /// The next `count` requests or responses, however the link spreads them over messages.
  static std::vector<std::string> read(ScriptedPeer& socket, const char* kind, std::size_t count) {
    std::vector<std::string> items;
    // The count is checked between messages only, so the last message may bring more than `count`
    // items. They are kept, and a comparison with the exact list then fails.
    while (items.size() < count) {
      const Variant message = drovan::json_parse(socket.read_frame().payload);
      // Messages without this kind of item are skipped, so they don't disturb the count.
      if (!message.get(kind)) continue;
      for (const Variant& item : message[kind].as_array()) items.push_back(drovan::to_json_string(item));
    }
    return items;
  }

  drovan::test::LogCapture log;
  drovan::test::WorkingDir folder;
  drovan::test::ScriptedListener broker;
  std::string request_line;
};

TEST_F(SdkLink, RefusesWhatCannotWork) {
  EXPECT_ERROR(make_link(LinkType::none), orn_error::invalid_link_type);
  EXPECT_ERROR(make_link(LinkType::responder)->requester(), network_error::link_not_requester);
  EXPECT_ERROR(make_link(LinkType::requester)->responder(), network_error::link_not_responder);
  // For either role run() ends with the error instead of trying again without end.
  for (const LinkType type : {LinkType::requester, LinkType::responder}) {
    EXPECT_ERROR(make_link(type, "http://localhost/conn")->run(), network_error::upstream_connection_failed);
  }
}

TEST_F(SdkLink, WaitsLongerAfterEachFailureEvenIfItsHandlersThrow) {
  const Recorder<Clock::time_point> failures;
  const auto link = make_link(LinkType::both);
  link->set_on_initialized_handler([](const auto&, const auto&) { throw std::runtime_error("initialized"); });
  link->set_on_connected_handler([](const auto&) { throw std::runtime_error("connected"); });
  link->set_on_deinitialized_handler([](const auto&, const auto&) { throw std::runtime_error("deinitialized"); });
  // The time is recorded before the throw; the other way round the test would wait for a failure
  // that was not reported.
  link->set_on_disconnected_handler([&](const auto&) {
    failures(Clock::now());
    throw std::runtime_error("disconnected");
  });
  link->non_blocking_run();
  drovan::set_debug_level(DebugLevel::l1);

  broker.accept().drop();
  // accept() returns once the link has come back, so the time since the recorded failure covers
  // the wait. The drop above leads to 1s, the first drop in this loop to 2s and the second to the
  // 3s checked below. Only lower bounds are tested, so a slow machine does no harm.
  for (const auto delay : {1s, 2s}) {
    const Clock::time_point failed = failures.next();
    broker.accept().drop();
    EXPECT_GE(Clock::now() - failed, delay);
  }
  const Clock::time_point failed = failures.next();
  // This connection gets through the handshake before it is dropped, unlike the earlier ones.
  admit().drop();
  EXPECT_GE(Clock::now() - failed, 3s);
  admit();
  EXPECT_TRUE(log.contains("waiting 3s til re-connect"));
  EXPECT_FALSE(log.contains("waiting 4s"));  // a handshake starts the waits afresh

  link->stop();
  // The handler for the end must have run before its message is looked for in the log.
  link->join();
  EXPECT_TRUE(log.contains("Internal error, deinitialized"));
}

TEST_F(SdkLink, KeepsItsIdentityAndAValueSetJustBeforeTheStop) {
  std::vector<std::string> identities;
  // The runs share one working folder, through which the identity and the value pass from one link
  // to the next.
  for (int run = 0; run < 3; ++run) {
    const Recorder<NodePath, NodeCreationContext, std::error_code> created;
    const auto link = make_link(LinkType::responder);
    Responder& responder = link->responder();
    responder.add_node_creation_callback("/kept", created);
    link->set_on_initialized_handler([&](const auto&, const auto&) {
      NodeBuilder nodes("/");
      // The node is offered with 0 in each run, yet a saved value must win over it.
      nodes.make_node("kept").type(ValueType::number).value(0).serializable(SerializationMode::node_and_value);
      responder.add_node(std::move(nodes));
    });
    link->non_blocking_run();
    const ScriptedPeer socket = admit();
    identities.push_back(request_line);

    const NodeCreationContext context = std::get<1>(created.next());
    // From the second run on, the node has to come from what was saved, not from the builder
    // above.
    EXPECT_TRUE(run == 0 || context == NodeCreationContext::initialization);
    const Recorder<Variant, std::error_code> values;
    responder.get_value("/kept", values);
    // Run 0 reads 0 and sets 1 to 1000, run 1 reads 1000 and sets 1001 to 2000, and run 2 reads
    // 2000.
    EXPECT_EQ(std::get<0>(values.next()), Variant(run * 1000));

    // No result is awaited, so values may still be on their way when the link ends; the next run
    // shows whether the last one was lost.
    for (int i = 1; i <= 1000; ++i) responder.set_value("/kept", run * 1000 + i);
    if (run == 0) link->stop();  // otherwise the running link is just destroyed
  }
  EXPECT_THAT(identities, testing::Each(identities[0]));
  EXPECT_THAT(identities[0], HasSubstr("dsId=probe-"));
}

TEST_F(SdkLink, TheRequesterSendsEachKindAndReportsEachEnd) {
  const Outcomes outcomes;
  const Outcomes connections;
  const Recorder<NodePath, SubscriptionUpdate, std::error_code> updates;
  const Recorder<ListResponse, std::error_code> lists;
  const Recorder<InvokeResponse, std::error_code> results;
  const auto link = make_link(LinkType::requester);
  Requester& requester = link->requester();
  // Before the link runs, these calls still report an outcome. Taking each at once keeps the
  // shared recorder in step.
  requester.remove("/a/$x", outcomes);
  EXPECT_EQ(outcomes.next(), orn_error::path_not_found);
  requester.close(outcomes);
  EXPECT_EQ(outcomes.next(), broker_error::invalid_close);

  // A link that is only a requester must not call this handler.
  link->set_on_initialized_handler([](const auto&, const auto&) { ADD_FAILURE(); });
  link->set_on_connected_handler(connections);
  link->non_blocking_run();
  ScriptedPeer socket = admit();
  connections.next();
  // The order of the calls fixes the request ids 1 to 6 expected below.
  requester.subscribe("/a", QoS::durable, updates);
  requester.list("/a", lists);
  requester.invoke("/a/go", Variant::MapType{{"n", 1}}, PermissionLevel::read, results);
  requester.set("/a", 5, PermissionLevel::write, outcomes);
  requester.remove("/a/$x", outcomes);
  requester.unsubscribe({"/a"});
  EXPECT_THAT(
      read(socket, "requests", 6),
      ElementsAre(R"({"method":"subscribe","paths":[{"path":"/a","qos":2,"sid":0}],"rid":1})",
                  R"({"method":"list","path":"/a","rid":2})",
                  R"({"method":"invoke","params":{"n":1},"path":"/a/go","permit":"read","rid":3})",
                  R"({"method":"set","path":"/a","permit":"write","rid":4,"value":5})",
                  R"({"method":"remove","path":"/a/$x","rid":5})", R"({"method":"unsubscribe","rid":6,"sids":[0]})"));

  // Updates of subscriptions come under rid 0 and name the sid: [0,7,"ts"] is the value 7 for sid
  // 0. It still reaches the callback although the unsubscribe has been sent. Nothing answers rid
  // 5.
  socket.send_frame(
      R"({"msg":1,"responses":[{"rid":0,"updates":[[0,7,"ts"]]},{"rid":2,"stream":"open","updates":[["$is","node"]]},)"
      R"({"rid":3,"stream":"closed","updates":[[8]]},{"rid":4,"stream":"closed","error":{"type":"permissionDenied"}}]})");
  EXPECT_EQ(std::get<1>(updates.next()).value, Variant(7));
  EXPECT_EQ(std::get<0>(lists.next()).updates[0][1], Variant("node"));
  EXPECT_EQ(std::get<0>(results.next()).updates[0][0], Variant(8));
  EXPECT_EQ(outcomes.next(), broker_error::permission_denied);
  // The remove is still open, so losing the connection has to end it with an error.
  socket.drop();
  EXPECT_EQ(outcomes.next(), broker_error::link_disconnected);
}

TEST_F(SdkLink, AThrowingCreationCallbackSkipsNothing) {
  const Recorder<NodePath> created;
  const Recorder<std::vector<NodePath>, std::error_code> added;
  const auto link = make_link(LinkType::responder);
  // No handshake follows: nodes can be added and reported without a broker.
  link->non_blocking_run();
  link->responder().add_node_creation_callback("/n*", [&](const NodePath& path, auto, const auto&) {
    created(path);
    throw std::runtime_error("creation");
  });
  NodeBuilder nodes("/");
  nodes.make_node("n1").make_node("n2");
  link->responder().add_node(std::move(nodes), added);
  // Both paths are reported as added although the callback threw for each of them.
  EXPECT_THAT(std::get<0>(added.next()), ElementsAre("/n1", "/n2"));
  EXPECT_EQ(created.next(), "/n1");
  EXPECT_EQ(created.next(), "/n2");
}

}  // namespace
}  // namespace veltra::orn_sdk
