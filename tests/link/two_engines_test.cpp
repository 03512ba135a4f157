/*
 * Joins two endpoints directly and sends link requests from one engine to the other, so that each
 * request is encoded, served and answered by real links at both ends. The first test takes one
 * client through the kinds of request in turn, each step relying on the state that the earlier
 * ones left at the server. The other two make both ends requester and responder at once and post
 * everything before reading a reply, so progress depends on flow control alone. Results come back
 * through recorders, from which the test thread takes them one by one.
 */
#include "link/link_fixture.h"

namespace drovan::test {
namespace {

constexpr PermissionLevel config = PermissionLevel::config;

TEST(TwoEngines, EveryKindOfRequestMakesItsRoundTrip) {
  // Declared before the endpoints, so it is destroyed after them.
  const LogCapture log;
  Endpoint client;
  Endpoint server;
  client.connect_to(server);
  server.add_value("value", "first");
  server.add(NodeBuilder("/").make_node("echo").action(
      orn_sdk::Action(PermissionLevel::read, [](const auto& stream, const NodePath&, const Variant& params, auto&) {
        stream->set_result(std::make_unique<ActionValuesResult>(std::vector{params["text"]}));
      })));

  const Recorder<NodePath, SubscriptionUpdate, std::error_code> updates;
  const Recorder<std::error_code, Variant> replies;
  client.call(&LinkActor::subscribe_request, "/value", QoS::volatile_, config, updates, Callback());
  EXPECT_EQ(std::get<1>(updates.next()).value, "first");
  // The reply and the update go to separate recorders, so the test does not depend on which
  // arrives first.
  client.call(&LinkActor::set_request, "/value", "second", config, replies);
  EXPECT_EQ(std::get<0>(replies.next()), success);
  EXPECT_EQ(std::get<1>(updates.next()).value, "second");
  const Recorder<std::error_code> done;
  client.call(&LinkActor::unsubscribe_request, std::vector<NodePath>{"/value"}, done);
  EXPECT_EQ(done.next(), success);
  // Published only once the unsubscription is confirmed. Nothing may reach `updates` from here on,
  // which the check for emptiness near the end covers together with the refused set.
  server.publish("/value", "unheard");

  const Recorder<InvokeResponse, std::error_code> results;
  client.call(&LinkActor::invoke_request, "/echo", json_parse(R"({"text":"hello"})"), config, nullptr, results);
  EXPECT_THAT(std::get<0>(results.next()).updates, IsJson(R"([["hello"]])"));

  const Recorder<orn_sdk::ListResponse, std::error_code> lists;
  // Each call takes the next response of the one list request: first the state with the attribute,
  // then the change that its removal causes.
  const auto listed = [&] { return to_json_string(std::get<0>(lists.next()).updates); };
  client.call(&LinkActor::set_request, "/value/$unit", "K", config, replies);
  EXPECT_EQ(std::get<0>(replies.next()), success);
  client.call(&LinkActor::list_request, "/value", config, nullptr, lists);
  EXPECT_THAT(listed(), testing::HasSubstr(R"(["$unit","K"])"));
  client.call(&LinkActor::remove_request, "/value/$unit", config, replies);
  EXPECT_EQ(std::get<0>(replies.next()), success);
  EXPECT_THAT(listed(), testing::Not(testing::HasSubstr(R"(["$unit","K"])")));

  PermissionList permissions;
  permissions.add_or_update_permission({"guest", PermissionLevel::read});
  // Goes straight to the server's own system, not over the link, and is awaited so that the next
  // set cannot overtake it.
  server.system->call_actor("/value", &NodeActor::set_permission_list, Groups(), permissions, false, done);
  ASSERT_EQ(done.next(), success);
  client.call(&LinkActor::set_request, "/value", "refused", config, replies);
  // The same request with the same level succeeded above, so the refusal comes from the list just
  // set.
  EXPECT_EQ(std::get<0>(replies.next()), broker_error::permission_denied);
  EXPECT_TRUE(updates.empty());
  EXPECT_FALSE(log.contains("ERROR")) << log.text();

  client.link->disconnect();
  EXPECT_TRUE(client.disconnects.next());
  EXPECT_TRUE(server.disconnects.next());
}

TEST(TwoEngines, BothFinishWhenTheyFloodEachOtherThroughAWindowOfOne) {
  constexpr int count = 5000;
  const Recorder<std::error_code, Variant> replies;
  Endpoint ends[] = {Endpoint(1), Endpoint(1)};
  ends[0].connect_to(ends[1]);
  for (Endpoint& end : ends) end.add_value("value");
  for (int value = 0; value < count; ++value) {
    for (Endpoint& end : ends) post_call(end.actor.lock(), &LinkActor::set_request, "/value", value, config, replies);
  }
  // Both ends share the recorder: 2 * 5000 = 10,000 successes are due, in whatever order the ends
  // finish.
  for (int reply = 0; reply < 2 * count; ++reply) ASSERT_EQ(std::get<0>(replies.next()), success);
}

// Each end owes the other more than its budget while its own requests still wait for answers: both must read on,
// whether what they owe is large values of the other's requests or large answers of their own. A window of 32 lets
// more frames come than a link keeps waiting while it holds their requests.
TEST(TwoEngines, BothFinishWhenTheyFloodEachOtherWithLargeValuesOrAnswers) {
  constexpr int count = 200;
  // 204,800 bytes: one fits into a budget of 256 KiB (262,144 bytes), two do not, and 200 of them
  // come to about 41 MB each way.
  const std::string large(200 << 10, 'x');
  const Recorder<std::error_code, Variant> replies;
  const Recorder<InvokeResponse, std::error_code> results;
  // Pairs a way to ask with the recorder that its answers arrive in, so one loop drives both
  // kinds.
  struct Kind {
    const char* name;
    std::function<void(Endpoint&, int)> ask;
    std::function<std::error_code()> next_error;
  };
  const Kind kinds[] = {
      {"set",
       [&](Endpoint& end, int n) {
         post_call(end.actor.lock(), &LinkActor::set_request, "/value", large + std::to_string(n), config, replies);
       },
       [&] { return std::get<0>(replies.next()); }},
      {"invoke",
       [&](Endpoint& end, int n) {
         // The number travels as a string because the action appends it to its large answer; here
         // the request is small and the answer is heavy.
         post_call(end.actor.lock(), &LinkActor::invoke_request, "/large",
                   json_parse(R"({"n":")" + std::to_string(n) + R"("})"), config, nullptr, results);
       },
       [&] { return std::get<1>(results.next()); }},
  };
  for (const Kind& kind : kinds) {
    for (const auto& [window, budget] :
         {std::pair(2U, std::uint64_t{256 << 10}), std::pair(32U, std::uint64_t{256 << 10}),
          std::pair(8U, Configuration::default_max_send_queue_bytes)}) {
      SCOPED_TRACE(testing::Message() << kind.name << ", window " << window);
      Endpoint ends[] = {Endpoint(window, budget), Endpoint(window, budget)};
      ends[0].connect_to(ends[1]);
      for (Endpoint& end : ends) {
        end.add_value("value");
        end.add(NodeBuilder("/").make_node("large").action(orn_sdk::Action(
            PermissionLevel::read, [&](const auto& stream, const NodePath&, const Variant& params, auto&) {
              stream->set_result(
                  std::make_unique<ActionValuesResult>(std::vector{Variant(large + params["n"].as_string())}));
            })));
      }
      for (int n = 0; n < count; ++n) {
        for (Endpoint& end : ends) kind.ask(end, n);
      }
      // Taking all 400 answers also leaves the recorder empty for the next pass, which shares it.
      for (int reply = 0; reply < 2 * count; ++reply) ASSERT_EQ(kind.next_error(), success) << reply;
    }
  }
}

}  // namespace
}  // namespace drovan::test
