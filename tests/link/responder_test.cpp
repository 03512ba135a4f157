/*
 * Sends a link the requests of a scripted peer and checks the answers, the program's callbacks and
 * what becomes of streams and subscriptions. A request goes in as raw JSON, and its response comes
 * back through `next_item`, where updates for open streams and values under rid 0 may stand before
 * it; helpers such as `complete` and `answer` skip those. What the engine does on its own side,
 * such as running an action or closing a stream, lands in recorders. Later fixtures lower the
 * bounds of the link to reach its refusals with few requests.
 */
#include <future>

#include "link/link_fixture.h"

namespace drovan::test {
namespace {

using StreamHandle = std::shared_ptr<orn_sdk::ActionResultStream>;

// Serves two values, an action and callbacks for `/a`, `/b` and `/a/$x`. The lambdas hold copies
// of the recorders, and what they report is read from the members, so a copy must share its record
// with the original.
class Responses : public LinkTest {
 protected:
  Responses() {
    engine_.add_value("a");
    engine_.add_value("b");
    // The action hands out its stream and sets no result, so the stream stays open until something
    // else ends it.
    engine_.add(NodeBuilder("/").make_node("stream").action(orn_sdk::Action(
        PermissionLevel::read, [invoked = invoked_](const StreamHandle& stream, auto&&...) { invoked(stream); })));
    for (const char* path : {"/a", "/b", "/a/$x"}) {
      // Events are registered by number, 0 to 4; an enumerator beyond that would go unheard here.
      for (int event = 0; event < 5; ++event) {
        engine_.responder.register_callback(path, CallbackOn(event), [events = events_](auto& path, CallbackOn on) {
          events((std::ostringstream() << on << ' ' << path).str());
        });
      }
    }
  }

  /// Sends a request and waits for its closing response, skipping all else.
  void complete(const std::string& members) {
    // Rid 100 belongs to this helper. A test that used it for a request of its own could end the
    // wait too early.
    request(R"({"rid":100,)" + members + "}");
    while (next_item()["rid"] != 100) continue;
  }

  void subscribe(const std::string& path, int sid, int qos) {
    complete(R"("method":"subscribe","paths":[{"path":")" + path + R"(","sid":)" + std::to_string(sid) + R"(,"qos":)" +
             std::to_string(qos) + "}]");
  }

  /// Invokes the action and returns its stream, which is open and reports to `closed_`.
  StreamHandle open_stream() {
    // The rid is fixed, so a second call reuses that of the first, which is what one of the tests
    // is about.
    request(R"({"rid":1,"method":"invoke","path":"/stream","params":{}})");
    const StreamHandle stream = invoked_.next();
    stream->set_close_handler(closed_);
    return stream;
  }

  Recorder<std::string> events_;
  Recorder<StreamHandle> invoked_;
  Recorder<NodePath, std::error_code> closed_;
};

TEST_F(Responses, WhatNoNodeCanTakeIsAnsweredAllTheSame) {
  // Pairs the members of a request with the error expected, where an empty text means a plain
  // close. `/peer/@link` is the link itself, as the warning below shows: an actor of the engine
  // that a peer must not reach as if it were a node.
  const std::pair<std::string, std::string> cases[] = {
      {R"("method":"list","path":"/peer/@link")", ""},
      {R"("method":"invoke","path":"/peer/@stream","params":{})", "Path not found"},
      {R"("method":"subscribe","paths":[{"path":"/peer/@link","sid":1},{"path":"/missing","sid":2}])", ""},
      {R"("method":"unsubscribe","sids":[1,9])", ""},
      {R"("method":"set","path":"/peer/@link/x","value":1)", "Path not found"},
      {R"("method":"set","path":"/a/@x","value":1)", "Attributes are not supported by 'set' method"},
      {R"("method":"set","path":"/a/$is","value":1)", "Reserved config key cannot be modified by 'set' method"},
      {R"("method":"remove","path":"/a/@x")", "Attributes are not supported by 'remove' method"},
      {R"("method":"remove","path":"/a/$is")", "Reserved config key cannot be modified by 'remove' method"},
      {R"("method":"remove","path":"/missing/$x")", "Path not found"},
      {R"("method":"remove","path":"/a")", "Regular nodes are not supported by 'remove' method"},
      {R"("method":"remove","path":"/")", "Regular nodes are not supported by 'remove' method"},
  };
  for (const auto& [members, error] : cases) {
    request(R"({"rid":1,)" + members + "}");
    // For "Path not found" the answer becomes `{"rid":1,"stream":"closed","error":{"type":"Path
    // not found"}}`.
    const std::string refusal = error.empty() ? "" : R"(,"error":{"type":")" + error + R"("})";
    EXPECT_THAT(next_item(), IsJson(R"({"rid":1,"stream":"closed")" + refusal + "}")) << members;
  }
  expect_silence();
  // The refusals are warnings about the peer, which name it and the path, within its limit.
  EXPECT_EQ(log_.count("ERROR"), 0U);
  // Nine of the twelve cases expect an error, but the records stop at the burst. A larger burst
  // than there are warnings would fail here.
  EXPECT_EQ(log_.count("WARNING"), RecordLimit::burst);
  EXPECT_TRUE(log_.contains("WARNING(3013): Attributes are not supported by 'set' method, /peer/@link, /a/@x"));
  EXPECT_TRUE(engine_.responder.exists("/a"));
}

TEST_F(Responses, APathThroughDotSegmentsReachesNoNode) {
  // Were the segments resolved, `/a/..` would be the root and `/a/../stream` the action, so the
  // check is that paths are refused as they stand.
  for (const std::string members :
       {R"("method":"list","path":"/a/..")", R"("method":"invoke","path":"/a/../stream","params":{})",
        R"("method":"set","path":"/a/../b","value":1)", R"("method":"set","path":"/a/./$x","value":1)",
        R"("method":"remove","path":"/a/./$x")"}) {
    request(R"({"rid":1,)" + members + "}");
    EXPECT_THAT(next_item(), IsJson(R"({"rid":1,"stream":"closed","error":{"type":"Path not found"}})")) << members;
  }
  // A subscribe reports no error for a path that it cannot serve, so the silence and the empty
  // `events_` have to show that nothing was subscribed.
  request(R"({"rid":1,"method":"subscribe","paths":[{"path":"/b/.","sid":1},{"path":"/./a","sid":2}]})");
  EXPECT_THAT(next_item(), IsJson(R"({"rid":1,"stream":"closed"})"));
  expect_silence();
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(invoked_.empty());
}

TEST_F(Responses, AttributesCanBeChangedOnTheNodeOfALink) {
  const Recorder<std::vector<NodePath>, std::error_code> mounted;
  // Mounts the node under the name and dsid of the connected link, so that `/peer` stands for that
  // link.
  engine_.system->call_actor("/", &NodeActor::add_remote_nodes, NodeBuilder("/").make_node("peer", "dsa/link"),
                             engine_.link->get_dsid(), nullptr, mounted);
  ASSERT_EQ(std::get<std::error_code>(mounted.next()), success);
  // On `/a/@x` these two methods are refused, as the table of refusals above shows; on the node of
  // a link they succeed.
  for (const std::string members : {R"("method":"set","value":1)", R"("method":"remove")"}) {
    request(R"({"rid":1,"path":"/peer/@x",)" + members + "}");
    EXPECT_THAT(next_item(), IsJson(R"({"rid":1,"stream":"closed"})"));
  }
  EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
}

TEST_F(Responses, ARequestWaitsForTheInvokeBeforeIt) {
  std::promise<void> release;
  // Blocks the mailbox of the action until the promise is fulfilled. Should the test leave early,
  // the destructor of the promise makes the future ready as well, so the mailbox is not stuck.
  engine_.system->get_actor("/stream")->mailbox()->post([busy = release.get_future()] { busy.wait(); });
  // The unsubscribe names no sid and has nothing to do with the action, so its order behind the
  // invoke is the one thing that can delay it.
  request(R"({"rid":1,"method":"invoke","path":"/stream","params":{}},{"rid":2,"method":"unsubscribe","sids":[]})");
  expect_silence();
  release.set_value();
  EXPECT_THAT(next_item(), IsJson(R"({"rid":2,"stream":"closed"})"));
  // Looks without waiting: the action must have run by the time rid 2 is answered.
  EXPECT_FALSE(invoked_.empty());
}

TEST_F(Responses, ACloseDoesNotOvertakeTheRequestThatItEnds) {
  std::promise<void> release;
  const auto& mailbox = engine_.system->get_actor("/stream")->mailbox();
  mailbox->post([busy = release.get_future()] { busy.wait(); });
  // The list and its close share a message, while the invoke and its close come in two, so the
  // order is tested within a message and across messages.
  request(R"({"rid":1,"method":"list","path":"/stream"},{"rid":1,"method":"close"})");
  request(R"({"rid":2,"method":"invoke","path":"/stream","params":{}})");
  request(R"({"rid":2,"method":"close"})");
  expect_silence();
  release.set_value();
  while (next_item()["rid"] != 2) continue;
  // The close did not cancel the waiting invoke: the action still ran, and its stream was closed
  // after it.
  EXPECT_TRUE(invoked_.next()->is_closed());

  // A list of `/stream` that was still open would report the new `$x`. Items are checked up to the
  // answer to rid 3, and none may mention it.
  request(R"({"rid":3,"method":"set","path":"/stream/$x","value":1})");
  Variant item = next_item();
  for (; item["rid"] != 3; item = next_item()) EXPECT_THAT(to_json_string(item), Not(testing::HasSubstr("$x")));
}

TEST_F(Responses, TheProgramHearsOfWhatSucceededAndMayUnregisterMeanwhile) {
  // Takes the place of the callback that the fixture registered for this event, or the first case
  // would also yield "ValueChanged /b".
  engine_.responder.register_callback("/b", CallbackOn::set_value, [this](const NodePath& path, CallbackOn on) {
    engine_.responder.unregister_callback(path, on);
    events_("once");
    // The exception must stay with the callback: `complete` returns only if the request is
    // answered all the same.
    throw std::runtime_error("logged");
  });
  const std::pair<const char*, const char*> cases[] = {
      {R"("method":"set","path":"/b","value":1)", "once"},
      {R"("method":"set","path":"/b","value":2)", nullptr},
      {R"("method":"set","path":"/a/missing","value":2)", nullptr},
      {R"("method":"set","path":"/a","value":1)", "ValueChanged /a"},
      {R"("method":"set","path":"/a/$x","value":1)", "MetadataChanged /a/$x"},
      {R"("method":"list","path":"/a")", "ListOpen /a"},
  };
  for (const auto& [members, event] : cases) {
    complete(members);
    // A case without an event is checked by the next one that has one: a stray event would be the
    // first that `next()` returns there.
    if (event) {
      EXPECT_EQ(events_.next(), event);
    }
  }
}

TEST_F(Responses, OnlyDurableSubscriptionsStayOnRecordAndAReusedSidMeansTheNewPath) {
  // Of the six subscribes four are heard. Repeating `/a` under the same sid is no news, and
  // neither is asking again after the reconnect, since level 2 stays on record; `/b` at level 1 is
  // new again. Giving sid 0 to `/b` is the fourth.
  subscribe("/a", 0, 2);
  subscribe("/a", 0, 2);
  subscribe("/b", 1, 1);
  reconnect();
  subscribe("/a", 0, 2);
  subscribe("/b", 1, 1);
  subscribe("/b", 0, 1);
  // Sid 0 stands for `/b` by now, and naming it twice yields one event.
  complete(R"("method":"unsubscribe","sids":[0,0])");
  for (const char* event :
       {"Subscription /a", "Subscription /b", "Subscription /b", "Subscription /b", "Unsubscribe /b"}) {
    EXPECT_EQ(events_.next(), event);
  }
  // Neither the lost connection nor the move of sid 0 away from `/a` was reported as an
  // unsubscribe.
  EXPECT_TRUE(events_.empty());
}

TEST_F(Responses, ASubscriptionToAMissingNodeEndsWithItsConnectionOrUnsubscribe) {
  // No node exists at these paths yet, so the subscriptions wait for one. The first loses its
  // connection, the second is unsubscribed, the third stays.
  subscribe("/dropped", 1, 0);
  reconnect();
  subscribe("/unsubscribed", 2, 0);
  subscribe("/wanted", 3, 0);
  complete(R"("method":"unsubscribe","sids":[2])");
  // `wanted` comes last, so a subscription that had wrongly survived would send its value first,
  // and the sid below would be 1 or 2.
  for (const char* name : {"dropped", "unsubscribed", "wanted"}) {
    engine_.add_value(name);
    engine_.publish(NodePath("/") / name, name);
  }
  EXPECT_EQ(next_item()["updates"][0][0], 3);
}

TEST_F(Responses, AStreamEndsWithACloseOrWhenItsRidIsReused) {
  const StreamHandle first = open_stream();
  const StreamHandle second = open_stream();
  // Reusing rid 1 closes the first stream; the wait is needed because the close is reported
  // through the handler.
  closed_.next();
  EXPECT_TRUE(first->is_closed() && !second->is_closed());
  request(R"({"rid":1,"method":"close"})");
  closed_.next();
  EXPECT_TRUE(second->is_closed());
}

TEST_F(Responses, AStreamEndsWithItsConnectionAndSaysNothingOnTheNext) {
  const StreamHandle stream = open_stream();
  // Opens a connection without giving it to the link, so that the test decides when the link hears
  // of it.
  auto [connection, next_peer] = engine_.dial();
  // The end of one connection and the start of the next wait in the mailbox side by side.
  run_in(*engine_.link->mailbox(), [&, &next = connection] { engine_.link->on_connected(next, {}, {}); });
  closed_.next();
  // The old peer is kept until the stream has closed, so it is the arrival of the new connection
  // that ended the stream.
  peer_ = std::move(next_peer);
  // A closing response for the old stream must not appear on the new connection, where its rid
  // means nothing.
  expect_silence();
}

TEST_F(Responses, TheProgramReachesItsOwnNodesAndNoOtherActor) {
  // From here on the calls come from the program through its own interface, without a peer.
  IResponder& nodes = engine_.responder;
  const Recorder<std::error_code> done;
  const Recorder<Variant, std::error_code> value;
  const Recorder<NodePath, std::error_code> created;
  const Recorder<std::vector<NodePath>, std::error_code> children;
  nodes.create_node_or_set_value({.path = "/a/c", .type = ValueType::number, .value = 4}, created);
  EXPECT_EQ(created.next(), std::tuple(NodePath("/a/c"), success));
  nodes.enumerate_children("/a", children);
  EXPECT_EQ(std::get<0>(children.next()), std::vector<NodePath>{"/a/c"});
  nodes.get_attribute("/a/c", "@x", value);
  EXPECT_EQ(std::get<1>(value.next()), orn_error::attribute_not_found);
  nodes.get_config("/a/c", "$x", value);
  EXPECT_EQ(std::get<1>(value.next()), orn_error::config_not_found);

  // The second removal finds nothing. The enumerator is converted by hand because the elements of
  // a braced list in a loop must have one type.
  for (const std::error_code expected : {success, make_error_code(orn_error::path_not_found)}) {
    nodes.remove_node("/a/c", done);
    EXPECT_EQ(done.next(), expected);
  }
  // One path whose node was just removed and one that belongs to an actor which is no node: both
  // must look equally absent.
  for (const char* path : {"/a/c", "/peer/@link"}) {
    EXPECT_FALSE(nodes.exists(path));
    nodes.get_value(path, value);
    EXPECT_EQ(value.next(), std::tuple(Variant(), orn_error::path_not_found));
    nodes.update_node(orn_sdk::NodeUpdater(path), done);
    EXPECT_EQ(done.next(), orn_error::path_not_found);
    nodes.get_node_info(path, {});
  }
}

// Starts from the usual test configuration and changes the two bounds. A subscription bound of 0
// does not refuse subscriptions, as the `Unserved` test relies on.
Configuration with_bounds(std::uint64_t streams, std::uint64_t subscriptions) {
  Configuration configuration = Endpoint::configuration_for();
  configuration.max_streams_per_link = streams;
  configuration.max_subscriptions_per_link = subscriptions;
  return configuration;
}

/// A peer may hold two streams and two subscriptions.
class Bounds : public LinkTest {
 protected:
  explicit Bounds(const Configuration& configuration = with_bounds(2, 2)) : LinkTest(configuration) {
    for (const char* name : {"a", "b", "c"}) engine_.add_value(name);
  }

  /// The first response to `rid`, skipping all else.
  Variant answer(std::uint32_t rid, const std::string& members) {
    // A test gives each call a rid of its own, since streams that are still open go on answering
    // under theirs.
    request(R"({"rid":)" + std::to_string(rid) + "," + members + "}");
    for (;;) {
      Variant item = next_item();
      if (item["rid"] == rid) return item;
    }
  }
  Variant list(std::uint32_t rid, const char* path) {
    return answer(rid, R"("method":"list","path":")" + std::string(path) + '"');
  }
  Variant subscribe(std::uint32_t rid, const std::string& paths) {
    return answer(rid, R"("method":"subscribe","paths":[)" + paths + "]");
  }
};

// At the bound a request is refused with an error and costs nothing; one below it, and once a stream or a subscription
// has ended, the next is served.
TEST_F(Bounds, AStreamOrASubscriptionPastTheBoundOfThePeerIsAnsweredWithAnError) {
  const Variant too_many_streams = json_parse(R"({"type":"Too many open streams on this link"})");
  EXPECT_EQ(list(1, "/a")["stream"], "open");
  EXPECT_EQ(list(2, "/b")["stream"], "open");
  const Variant refused = list(3, "/c");
  EXPECT_EQ(refused["stream"], "closed");
  EXPECT_EQ(refused["error"], too_many_streams);
  // An invoke counts against the same bound as the lists.
  EXPECT_EQ(answer(4, R"("method":"invoke","path":"/a","params":{})")["error"], too_many_streams);
  request(R"({"rid":1,"method":"close"})");
  answer(99, R"("method":"unsubscribe","sids":[])");  // by when the close has reached the registry
  EXPECT_EQ(list(5, "/c")["stream"], "open");

  // Three paths against a bound of two: one error answers the request, although two of them would
  // fit.
  const Variant partly = subscribe(10, R"({"path":"/a","sid":1},{"path":"/b","sid":2},{"path":"/c","sid":3})");
  EXPECT_EQ(partly["error"]["type"], "Too many subscriptions on this link");
  // Asking for `/a` again under another sid brings no error. Ending sid 4 then leaves room for
  // `/c`, which was past the bound before.
  EXPECT_FALSE(subscribe(11, R"({"path":"/a","sid":4})").get("error"));
  EXPECT_EQ(answer(12, R"("method":"unsubscribe","sids":[4])")["stream"], "closed");
  EXPECT_FALSE(subscribe(13, R"({"path":"/c","sid":3})").get("error"));
  engine_.publish("/c", 7);
  // Values come under rid 0; the lists that are still open may send rows before them.
  Variant update = next_item();
  while (update["rid"] != 0) update = next_item();
  EXPECT_EQ(update["updates"][0][0], 3);
}

Configuration with_unserved_bound(std::uint64_t unserved) {
  Configuration configuration = with_bounds(0, 0);
  configuration.max_unserved_subscriptions = unserved;
  return configuration;
}

/// A link program that keeps two subscriptions of paths that it does not serve.
class Unserved : public Bounds {
 protected:
  // The other bounds are 0 because a refusal has the same text whichever subscription bound caused
  // it; this way it must come from the unserved one.
  Unserved() : Bounds(with_unserved_bound(2)) {}
};

// Paths without a node count apart from those that have one, and go with the connection that asked, whatever their
// level: the broker asks again when it returns.
TEST_F(Unserved, ALinkProgramKeepsSubscriptionsOfPathsThatItDoesNotServeWithinABoundAndForTheirConnectionOnly) {
  // Levels 2 and 3 on purpose: even these do not outlive the connection when the path has no node.
  EXPECT_FALSE(subscribe(1, R"({"path":"/x/1","sid":1,"qos":2},{"path":"/x/2","sid":2,"qos":3})").get("error"));
  EXPECT_EQ(subscribe(2, R"({"path":"/x/3","sid":3,"qos":2})")["error"]["type"], "Too many subscriptions on this link");
  // `/a` and `/b` have nodes, so they are taken although the two unserved places are full.
  EXPECT_FALSE(subscribe(3, R"({"path":"/a","sid":4,"qos":2},{"path":"/b","sid":5})").get("error"));
  EXPECT_EQ(answer(4, R"("method":"unsubscribe","sids":[1])")["stream"], "closed");
  EXPECT_FALSE(subscribe(5, R"({"path":"/x/3","sid":3,"qos":2})").get("error"));

  reconnect();
  // Two new paths fit just after the reconnect, so `/x/2` and `/x/3` no longer hold their places;
  // the third is refused again.
  EXPECT_FALSE(subscribe(6, R"({"path":"/y/1","sid":6,"qos":2},{"path":"/y/2","sid":7,"qos":2})").get("error"));
  EXPECT_EQ(subscribe(7, R"({"path":"/y/3","sid":8,"qos":2})")["error"]["type"], "Too many subscriptions on this link");
}

}  // namespace
}  // namespace drovan::test
