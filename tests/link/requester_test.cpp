/*
 * Drives the requests that a link makes of its peer, from the call on the actor through the frame
 * on the wire to the callback. The peer is scripted: a test reads frames with `next_item`, answers
 * with `respond`, and takes results from the recorders in order of arrival. Rids count up from 1
 * and sids from 0, and values come under rid 0, so the literals in the answers depend on the order
 * of the calls before them. An entry left in a recorder is what the next `next()` returns.
 */
#include "link/link_fixture.h"
#include "protocol/stream.h"

namespace drovan::test {
namespace {

constexpr PermissionLevel config = PermissionLevel::config;

class Requests : public LinkTest {
 protected:
  void subscribe(const char* path) {
    engine_.call(&LinkActor::subscribe_request, path, QoS::durable, config, updates_, completions_);
  }

  // The order gives these calls rids 1 to 5 on a fresh connection, and the frames and answers in
  // the tests are written for it.
  void request_one_of_each() {
    engine_.call(&LinkActor::list_request, "/a", config, stream_, lists_);
    // At `read` level the frame carries `"permit":"read"`; the calls at `config` level go out
    // without a `permit`.
    engine_.call(&LinkActor::invoke_request, "/a", json_parse(R"({"x":1})"), PermissionLevel::read, nullptr, invokes_);
    engine_.call(&LinkActor::set_request, "/a", 5, config, replies_);
    engine_.call(&LinkActor::remove_request, "/a/@x", config, replies_);
    subscribe("/a");
  }

  Variant next_value() { return std::get<SubscriptionUpdate>(updates_.next()).value; }

  // Holds no rid until a list request is made with it, which is why closing it earlier logs an
  // error.
  const std::shared_ptr<Stream> stream_ = std::make_shared<Stream>(*engine_.system, "/a");
  Recorder<orn_sdk::ListResponse, std::error_code> lists_;
  Recorder<InvokeResponse, std::error_code> invokes_;
  // Set and remove share this recorder, so their answers are told apart by order alone.
  Recorder<std::error_code, Variant> replies_;
  Recorder<NodePath, SubscriptionUpdate, std::error_code> updates_;
  Recorder<std::error_code> completions_;
};

TEST_F(Requests, AreNumberedAndReportThePeersErrors) {
  request_one_of_each();
  for (const char* expected :
       {R"({"rid":1,"method":"list","path":"/a"})",
        R"({"rid":2,"method":"invoke","path":"/a","permit":"read","params":{"x":1}})",
        R"({"rid":3,"method":"set","path":"/a","value":5})", R"({"rid":4,"method":"remove","path":"/a/@x"})",
        R"({"rid":5,"method":"subscribe","paths":[{"path":"/a","sid":0,"qos":2}]})"}) {
    EXPECT_THAT(next_item(), IsJson(expected));
  }
  // Answered out of order: the remove, rid 4, comes before the set, rid 3, and so is first in
  // `replies_`. An answer without `stream` or `error`, as for rid 4, still means success.
  respond(R"({"rid":2,"error":{"msg":"broken"}},{"rid":4},)"
          R"({"rid":3,"stream":"closed","error":{"type":"permissionDenied"}},{"rid":99})");
  // An error with a `msg` but no known `type` maps to the general code.
  EXPECT_EQ(std::get<std::error_code>(invokes_.next()), broker_error::responder_failed);
  EXPECT_EQ(replies_.next(), std::tuple(success, Variant()));
  EXPECT_EQ(replies_.next(), std::tuple(broker_error::permission_denied, json_parse(R"({"type":"permissionDenied"})")));
  EXPECT_TRUE(log_.wait_for("a response to no request that was made, 99"));
  reconnect();
  EXPECT_TRUE(invokes_.empty() && replies_.empty());  // each had ended, marked as closed or not
}

TEST_F(Requests, PendingAtADisconnectOrMadeAfterItEndOnceEach) {
  request_one_of_each();
  peer_.drop();
  // Without this wait the second batch could still meet the old connection instead of being made
  // while there is none.
  engine_.disconnects.next();
  request_one_of_each();
  // One round for the batch that was pending, one for the batch made after the disconnect.
  for (int round = 0; round < 2; ++round) {
    const auto [list, list_error] = lists_.next();
    EXPECT_EQ(list.stream, StreamStatus::closed);
    for (const std::error_code& error : {list_error, std::get<1>(invokes_.next()), std::get<0>(replies_.next()),
                                         std::get<0>(replies_.next()), completions_.next()}) {
      EXPECT_EQ(error, broker_error::link_disconnected);
    }
  }

  peer_ = engine_.connect();
  // Rid 1 is now the link's own renewal of the subscription. Its answer reaches no caller, since
  // they have already heard `link_disconnected`, yet the values flow to the old handler.
  respond(R"({"rid":1,"stream":"closed"},{"rid":0,"updates":[[0,"kept","ts"]]})");
  EXPECT_EQ(next_value(), "kept");
  reconnect();
  EXPECT_TRUE(lists_.empty() && invokes_.empty() && replies_.empty() && completions_.empty());
}

TEST_F(Requests, AClosedStreamHearsNothingMore) {
  // Without a rid there is nothing to send; the error is logged and the completion still reports
  // success, the first of the two read at the end.
  engine_.call(&LinkActor::close_stream, stream_, completions_);
  EXPECT_TRUE(log_.contains("ERROR(3065): Invalid close, no valid rid in stream"));
  engine_.call(&LinkActor::list_request, "/a", config, stream_, lists_);
  next_item();
  respond(R"({"rid":1,"stream":"open","updates":[["$is","node"]]})");
  EXPECT_THAT(std::get<0>(lists_.next()).updates, IsJson(R"([["$is","node"]])"));

  engine_.call(&LinkActor::close_stream, stream_, completions_);
  EXPECT_THAT(next_item(), IsJson(R"({"rid":1,"method":"close"})"));
  // An answer that crossed the close on its way: it is dropped, and not logged as an error either.
  respond(R"({"rid":1,"stream":"open","updates":[]})");
  expect_silence();
  EXPECT_TRUE(lists_.empty());
  EXPECT_EQ(log_.count("ERROR"), 1U);
  for (int close = 0; close < 2; ++close) EXPECT_EQ(completions_.next(), success);
}

TEST_F(Requests, OneBadRowOrHandlerCostsNoOtherValue) {
  engine_.call(
      &LinkActor::subscribe_request, "/throws", QoS::none, config, [](auto&&...) { throw 1; }, Callback());
  subscribe("/a");
  // Sid 0 has the throwing handler, sid 1 the recorder. The throw, the string and the unknown sid
  // 9 cost their own rows, so 3, given as an object, still arrives; `updates` that is no array
  // does not stop the 4 behind it.
  respond(R"({"rid":0,"updates":[[0,1,"ts"],"malformed",[9,2,"ts"],{"sid":1,"value":3,"ts":"ts"}]},)"
          R"({"rid":0,"updates":{}},{"rid":0,"updates":[[1,4,"ts"]]})");
  EXPECT_EQ(next_value(), 3);
  EXPECT_EQ(next_value(), 4);
  EXPECT_TRUE(log_.contains("a value under no sid that was asked for, 9"));
}

TEST_F(Requests, ASidIsServedUntilThePeerConfirmsItsEnd) {
  subscribe("/a");
  subscribe("/a");
  // The second subscribe moves `/a` to sid 1, but sid 0 is served until rid 2 is answered:
  // "before" gets through, "stale" does not.
  respond(R"({"rid":1,"stream":"closed"},{"rid":0,"updates":[[0,"before","ts"]]},)"
          R"({"rid":2,"stream":"closed"},{"rid":0,"updates":[[0,"stale","ts"],[1,"after","ts"]]})");
  EXPECT_EQ(next_value(), "before");
  EXPECT_EQ(next_value(), "after");

  // `/never` has no subscription, so it adds no sid to the request and no error to the completion.
  engine_.call(&LinkActor::unsubscribe_request, std::vector<NodePath>{"/never", "/a"}, completions_);
  next_item();
  next_item();
  EXPECT_THAT(next_item(), IsJson(R"({"rid":3,"method":"unsubscribe","sids":[1]})"));
  respond(R"({"rid":0,"updates":[[1,"last","ts"]]},{"rid":3,"stream":"closed"},{"rid":0,"updates":[[1,"x","ts"]]})");
  EXPECT_EQ(next_value(), "last");
  expect_silence();
  // With nothing left to end, no frame goes out, but the completion still comes.
  engine_.call(&LinkActor::unsubscribe_request, std::vector<NodePath>{"/a"}, completions_);
  expect_silence();
  EXPECT_TRUE(updates_.empty());
  for (int request = 0; request < 4; ++request) EXPECT_EQ(completions_.next(), success);
}

// A peer at its memory ceiling is asked again, under the same sid, until it takes the subscription; a refusal that does
// not pass, or a subscription that has ended meanwhile, is not.
TEST_F(Requests, ASubscriptionRefusedAtThePeersMemoryCeilingIsAskedAgain) {
  subscribe("/a");
  subscribe("/b");
  const char* full = R"("error":{"type":"Memory ceiling reached: nothing new is taken until the broker holds less"})";
  EXPECT_THAT(next_item(), IsJson(R"({"rid":1,"method":"subscribe","paths":[{"path":"/a","sid":0,"qos":2}]})"));
  EXPECT_THAT(next_item(), IsJson(R"({"rid":2,"method":"subscribe","paths":[{"path":"/b","sid":1,"qos":2}]})"));
  respond(std::string(R"({"rid":1,"stream":"closed",)") + full + R"(},{"rid":2,"stream":"closed",)" + full + "}");
  EXPECT_EQ(completions_.next(), broker_error::memory_ceiling_reached);
  EXPECT_EQ(completions_.next(), broker_error::memory_ceiling_reached);
  // Has to be made before the link asks again, so that it takes rid 3 and `/b` drops out of the
  // retry.
  engine_.call(&LinkActor::unsubscribe_request, std::vector<NodePath>{"/b"}, completions_);
  EXPECT_THAT(next_item(), IsJson(R"({"rid":3,"method":"unsubscribe","sids":[1]})"));
  respond(R"({"rid":3,"stream":"closed"})");

  // The retry has a new rid but keeps sid 0.
  EXPECT_THAT(next_item(), IsJson(R"({"rid":4,"method":"subscribe","paths":[{"path":"/a","sid":0,"qos":2}]})"));
  respond(std::string(R"({"rid":4,"stream":"closed",)") + full + "}");
  EXPECT_THAT(next_item(), IsJson(R"({"rid":5,"method":"subscribe","paths":[{"path":"/a","sid":0,"qos":2}]})"));
  respond(R"({"rid":5,"stream":"closed"},{"rid":0,"updates":[[0,"flows","ts"]]})");
  EXPECT_EQ(next_value(), "flows");
  expect_silence();
  EXPECT_EQ(completions_.next(), success);  // the unsubscribe; the callers heard the first answers alone
  EXPECT_TRUE(completions_.empty());
}

TEST_F(Requests, AHandlerMayReplaceItsOwnSubscriptionWhileItRuns) {
  const Recorder<std::string> heard;
  // Makes a handler that records its name with the value, so 1 becomes "first 1".
  const auto hear = [&heard](std::string who) {
    return [&heard, who](const NodePath&, SubscriptionUpdate&& update, const std::error_code&) {
      heard(who + " " + to_json_string(update.value));
    };
  };
  engine_.call(
      &LinkActor::subscribe_request, "/a", QoS::none, config,
      [&, actor = engine_.actor](const NodePath& path, SubscriptionUpdate&& update, const std::error_code& error) {
        hear("first")(path, std::move(update), error);
        // Replaces the handler that is running at this moment, so its closure must survive until
        // it returns.
        actor.lock()->subscribe_request("/a", QoS::none, config, hear("second"), Callback());
      },
      Callback());
  // Both rows come in one message under sid 0. The peer has not confirmed the new subscription, so
  // sid 0 is still served, and its second row goes to the new handler.
  respond(R"({"rid":0,"updates":[[0,1,"ts"],[0,2,"ts"]]})");
  EXPECT_EQ(heard.next(), "first 1");
  EXPECT_EQ(heard.next(), "second 2");
}

}  // namespace
}  // namespace drovan::test
