#include <array>
#include <future>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <pthread.h>

#include "core/peer_account.h"
#include "link/link_fixture.h"
#include "link/statistics_actor.h"
#include "support/wait.h"

namespace drovan::test {
namespace {

using Reading = LinkTest;

TEST_F(Reading, AcknowledgesOnlyAcceptedMessagesWithAPayload) {
  engine_.link->set_type(LinkType::requester);
  peer_.send_frame(R"({"msg":1001})");
  peer_.send_frame(R"({"msg":1002,"requests":[{"rid":1,"method":"list","path":"/"}],"responses":[{"rid":9}]})");
  peer_.send_frame(R"({"msg":5,"responses":[{"rid":0,"updates":[]}]})");
  EXPECT_THAT(next_message(), IsJson(R"({"msg":1,"ack":5})"));
  EXPECT_FALSE(log_.contains("ERROR"));
}

TEST_F(Reading, AnswersTheNextRequestAfterAnyFrame) {
  std::string closes = R"({"rid":1,"method":"close"})";
  for (int count = 1; count < 500'000; ++count) closes += R"(,{"rid":1,"method":"close"})";
  for (const std::string& frame : {R"({"requests":[)" + closes + "]}", std::string(100'000, '['), std::string("7"),
                                   std::string(R"({"requests":[{"rid":1,"method":"dance"}]})")}) {
    peer_.send_frame(frame);
    if (frame.find("dance") != std::string::npos) {
      EXPECT_THAT(next_item(), IsJson(R"({"rid":1,"stream":"closed",)"
                                      R"("error":{"type":"JSON parse error: Trying to deserialize unknown method"}})"));
    }
    request(R"({"rid":2,"method":"subscribe","paths":[]})");
    EXPECT_THAT(next_item(), IsJson(R"({"rid":2,"stream":"closed"})"));
  }
  EXPECT_TRUE(engine_.disconnects.empty());
}

TEST_F(Reading, CatchesUpWithAFloodInOrderAfterItsMailboxWasBusy) {
  const Recorder<NodePath, SubscriptionUpdate, std::error_code> updates;
  engine_.call(&LinkActor::subscribe_request, "/a", QoS::none, PermissionLevel::config, updates, Callback());
  std::promise<void> release;
  engine_.link->mailbox()->post([busy = release.get_future()] { busy.wait(); });
  for (int value = 0; value < 100; ++value) {
    respond(R"({"rid":0,"updates":[[0,)" + std::to_string(value) + R"(,"ts"]]})");
  }
  release.set_value();
  for (int value = 0; value < 100; ++value) ASSERT_EQ(std::get<1>(updates.next()).value, value);
}

TEST_F(Reading, WhatAPeerGetsWrongCostsTheLogAFewLinesOfEachKind) {
  for (int frame = 0; frame < 2000; ++frame) peer_.send_frame("garbage");
  std::string unknown_rids = R"({"rid":1})";
  std::string unknown_sids = R"([0,1,"ts"])";
  for (int id = 2; id < 40'000; ++id) {
    unknown_rids += R"(,{"rid":)" + std::to_string(id) + "}";
    unknown_sids += ",[" + std::to_string(id) + R"(,1,"ts"])";
  }
  respond(unknown_rids);
  respond(R"({"rid":0,"updates":[)" + unknown_sids + "]}");
  expect_silence();
  for (const char* kind :
       {"JSON parse error", "a response to no request that was made", "a value under no sid that was asked for"}) {
    EXPECT_EQ(log_.count(kind), RecordLimit::burst) << kind;
  }
  // What a peer gets wrong is a warning about the peer, never an error of the broker's own.
  EXPECT_EQ(log_.count("WARNING"), 3 * RecordLimit::burst);
  EXPECT_EQ(log_.count("ERROR"), 0U);
}

TEST_F(Reading, KeepsSecretsOutOfTheFrameDumps) {
  set_debug_level(DebugLevel::l5);
  engine_.call(&LinkActor::set_request, "/a/$$password", "outgoing secret", PermissionLevel::config, ReplyHandler());
  next_item();
  request(R"({"rid":1,"method":"invoke","path":"/a","params":{"Token":"incoming secret"}})");
  next_item();
  EXPECT_EQ(log_.count("***"), 2U);
  EXPECT_FALSE(log_.contains("secret"));
}

using Binding = LinkTest;

TEST_F(Binding, OnlyOneConnectionIsBoundAtATime) {
  auto [connection, second] = engine_.dial();
  EXPECT_FALSE(engine_.link->try_bind(connection, LinkType::none, {}, {}));
  engine_.link->on_connected(connection, {}, network_error::websocket_write_failed);
  EXPECT_TRUE(log_.contains("ERROR(1022)"));
  expect_silence();

  const std::string first = R"({"msg":4,"requests":[{"rid":1,"method":"close"}]})";
  engine_.link->on_connected(connection, {first.begin(), first.end()}, {});
  EXPECT_EQ(peer_.read_to_end(), "");
  EXPECT_EQ(engine_.disconnects.next(), broker_error::link_disconnected);
  EXPECT_EQ(second.read_frame().payload, R"({"msg":1,"ack":4})");
  EXPECT_TRUE(engine_.link->is_connected() && engine_.disconnects.empty());
}

TEST_F(Binding, ObserversHearOfEachChangeInOrderOfRegistration) {
  const Recorder<std::string, Done> heard;
  const auto observe = [&](const std::string& key) {
    engine_.call(&LinkActor::add_connection_observer, key, [=](const LinkNodePath&, bool connected, Done done) {
      heard(key + (connected ? " up" : " down"), done);
    });
  };
  for (const char* key : {"/a", "/b", "/c", "/a"}) observe(key);
  engine_.call(&LinkActor::remove_connection_observer, "/c");

  const Recorder<std::error_code> all_done;
  engine_.call(&LinkActor::on_disconnected, all_done);
  for (const char* expected : {"/b down", "/a down"}) {
    const auto [event, done] = heard.next();
    EXPECT_EQ(event, expected);
    EXPECT_TRUE(all_done.empty());
    done();
  }
  EXPECT_EQ(all_done.next(), success);
  observe("/c");
  EXPECT_EQ(std::get<0>(heard.next()), "/c down");
  engine_.call(&LinkActor::on_connected, Callback());
  EXPECT_EQ(std::get<0>(heard.next()), "/b up");
}

/// Hears of its link in its own mailbox, as a node's subscription does.
class Watcher final : public ISubscriptionActor {
 public:
  Watcher(ISystem& system, std::shared_ptr<Mailbox> mailbox, NodePath path, const Recorder<std::string, Done>& heard)
      : ISubscriptionActor(system, std::move(mailbox)), path_(std::move(path)), heard_(heard) {}

  const NodePath& get_path() const override { return path_; }
  void on_disconnected(const LinkNodePath&, Done done) override { heard_(path_.to_string() + " down", done); }
  void on_connected(const LinkNodePath&, Done done) override { heard_(path_.to_string() + " up", done); }
  void add_subscription(const LinkNodePath&, std::uint32_t, QoS, Callback) override {}
  void remove_subscription(const LinkNodePath&, Callback) override {}
  void update_value(const Variant&, std::chrono::system_clock::time_point) override {}
  void commit(const LinkNodePath&, std::uint64_t) override {}
  void on_hold(const LinkNodePath&) override {}
  void on_resume(const LinkNodePath&) override {}

 private:
  const NodePath path_;
  const Recorder<std::string, Done>& heard_;
};

// Both kinds share one order; a subscription that has gone counts as done at once.
TEST_F(Binding, SubscriptionObserversHearInTurnWithTheOthers) {
  const Recorder<std::string, Done> heard;
  const auto mailbox = engine_.system->make_mailbox();
  const auto watch = [&](const std::string& key) {
    auto watcher = std::make_shared<Watcher>(*engine_.system, mailbox, key, heard);
    engine_.call(&LinkActor::add_subscription_observer, key, std::weak_ptr<ISubscriptionActor>(watcher));
    return watcher;
  };
  const auto observe = [&](const std::string& key) {
    engine_.call(&LinkActor::add_connection_observer, key, [=, &heard](const LinkNodePath&, bool, Done done) {
      mailbox->post([=, &heard] { heard(key + " down", done); });
    });
  };
  std::vector<std::shared_ptr<Watcher>> watchers;
  std::vector<std::string> expected;
  // Enough of them that a table of no order would show.
  for (int i = 0; i < 40; ++i) {
    const std::string key = "/" + std::to_string(39 - i);
    i % 3 == 0 ? observe(key) : watchers.push_back(watch(key));
    expected.push_back(key + " down");
  }
  watch("/gone");
  observe("/removed");
  engine_.call(&LinkActor::remove_connection_observer, "/removed");

  const Recorder<std::error_code> all_done;
  engine_.call(&LinkActor::on_disconnected, all_done);
  for (const std::string& event : expected) {
    const auto [heard_event, done] = heard.next();
    EXPECT_EQ(heard_event, event);
    EXPECT_TRUE(all_done.empty());
    done();
  }
  EXPECT_EQ(all_done.next(), success);
  EXPECT_TRUE(heard.empty());
}

TEST_F(Binding, RemovingTheActorEndsEverythingButItsSuccessorsRegistry) {
  const Recorder<std::error_code, Variant> replies;
  const Recorder<LinkNodePath, bool, Done> heard;
  engine_.call(&LinkActor::add_connection_observer, "/a", heard);
  engine_.call(&LinkActor::set_request, "/a", 1, PermissionLevel::config, replies);
  next_item();

  auto lingering = engine_.actor.lock();
  engine_.system->remove_actor(engine_.address.get_path());
  auto successor = std::make_shared<LinkActor>(*engine_.system, engine_.link);
  lingering.reset();
  EXPECT_EQ(std::get<0>(replies.next()), broker_error::link_disconnected);
  EXPECT_FALSE(std::get<bool>(heard.next()));
  EXPECT_EQ(peer_.read_frame().opcode, ScriptedPeer::close);
  EXPECT_TRUE(engine_.system->get_actor(engine_.address.get_stream_path()));
  successor.reset();
  EXPECT_FALSE(engine_.system->get_actor(engine_.address.get_stream_path()));
  EXPECT_FALSE(log_.contains("ERROR"));
}

TEST_F(Binding, AMessageThatCannotBeEncodedEndsTheConnection) {
  Endpoint engine;
  auto [connection, peer] = engine.dial(WireFormat::msgpack);
  engine.bind(connection);
  engine.call(&LinkActor::send_message, Message(), Callback());
  engine.disconnects.next();
  EXPECT_TRUE(log_.contains("ERROR(5006)"));
}

std::string thread_name() {
  std::array<char, 16> name{};
  pthread_getname_np(pthread_self(), name.data(), name.size());
  return name.data();
}

// The end of a write may set off the writer's next step, which never waits. Where a network thread handles the link's
// small frames, the thread that sees a small write end runs that step too, as it runs a frame's work, and wakes no
// worker. After a large write, whose successor is likely large too, the step is the workers'.
TEST(Writing, WhatTheEndOfAWriteSetsOffRunsWhereTheLinksFramesDo) {
  struct Case {
    bool frames_on_network;
    std::size_t bytes;
    bool written_on_network;  // as when a frame that a network thread handles sets it off
    const char* expected_thread;
  };
  for (const Case& c :
       {Case{true, 10, false, "network"}, Case{true, 20'000, false, "worker"}, Case{false, 10, false, "worker"},
        Case{true, 10, true, "network"}, Case{true, 20'000, true, "worker"}}) {
    SCOPED_TRACE(testing::Message() << c.frames_on_network << " " << c.bytes << " " << c.written_on_network);
    Endpoint engine;
    if (c.frames_on_network) engine.link->handle_frames_on_network_threads();
    ScriptedPeer peer = engine.connect();
    const auto mailbox = engine.system->make_mailbox();
    std::promise<std::string> ran_on;
    Message message(Response{.rid = 1, .updates = std::string(c.bytes, 'x')});
    message.msg = 1;
    const auto write = [&] {
      engine.link->write_message(message, [&](const std::error_code&, std::size_t) {
        mailbox->post_nonblocking([&] { ran_on.set_value(thread_name()); });
      });
    };
    if (c.written_on_network) {
      boost::asio::post(engine.system->get_io_network_context(), [&] {
        const Mailbox::NetworkThreadCalls turns("a test");
        write();
      });
    } else {
      run_in(*engine.link->mailbox(), write);
    }
    EXPECT_EQ(ran_on.get_future().get(), c.expected_thread);
    EXPECT_EQ(json_parse(peer.read_frame().payload)["responses"][0]["updates"].as_string().size(), c.bytes);
  }
}

// A link's timer, such as the one that ends the wait of an acknowledgement, runs where the link's frames do, so that
// the brief call it sets off wakes no worker there. The call goes to a mailbox of its own: the link's may still be a
// worker's, busy with the connection that has just been bound, and a busy mailbox keeps its calls where they are.
TEST(Writing, ALinksTimerRunsWhereItsFramesDo) {
  for (const bool frames_on_network : {true, false}) {
    SCOPED_TRACE(frames_on_network);
    Endpoint engine;
    if (frames_on_network) engine.link->handle_frames_on_network_threads();
    ScriptedPeer peer = engine.connect();
    const auto mailbox = engine.system->make_mailbox();
    std::promise<std::string> ran_on;
    const TimedTask timer = engine.link->start_timed_task(
        std::chrono::milliseconds(1), [&] { mailbox->post_nonblocking([&] { ran_on.set_value(thread_name()); }); });
    EXPECT_EQ(ran_on.get_future().get(), frames_on_network ? "network" : "worker");
  }
}

// The peer sent the frames that came together before it could see any acknowledgement of ours: once half of its window
// waits, one acknowledgement answers all of them, rather than one for the first half and another for the rest. (Our
// request makes the acknowledgement of answers wait at all.)
TEST(Acknowledging, FramesThatComeTogetherGetOneAcknowledgement) {
  Endpoint engine(with_time_limits(TimeLimits{.ack_delay = std::chrono::hours(1)}));
  engine.link->handle_frames_on_network_threads();
  ScriptedPeer peer = engine.connect();
  const Recorder<InvokeResponse, std::error_code> invokes;
  engine.call(&LinkActor::invoke_request, "/a", Variant(), PermissionLevel::read, nullptr, invokes);
  EXPECT_EQ(json_parse(peer.read_frame().payload)["requests"][0]["rid"], 1);
  std::string frames;
  for (int msg = 1; msg <= 7; ++msg) {
    frames += peer.frame(R"({"msg":)" + std::to_string(msg) + R"(,"responses":[{"rid":0,"updates":[]}]})");
  }
  peer.send(frames);
  EXPECT_EQ(json_parse(peer.read_frame().payload)["ack"], 7);
}

class Timeouts : public testing::Test {
 protected:
  /// Keeps the peer talking until the engine drops it.
  bool is_dropped_while_talking(ScriptedPeer& peer, const char* frame) {
    return eventually([&] {
      try {
        peer.send_frame(frame);
      } catch (const std::runtime_error&) {
        return true;
      }
      return false;
    });
  }

  LogCapture log_;
  Endpoint engine_{with_time_limits(TimeLimits{.peer_timeout = 1s, .ping_period = 20ms, .idle_before_ping = 15ms},
                                    Endpoint::configuration_for(1))};
};

TEST_F(Timeouts, AFrozenPeerIsPingedThenUnboundAndTheLinkCanBeBoundAgain) {
  for (int round = 1; round <= 2; ++round) {
    ScriptedPeer peer = engine_.connect();
    EXPECT_EQ(peer.read_frame().payload, R"({"msg":1})");
    EXPECT_EQ(engine_.disconnects.next(), network_error::websocket_read_failed);
    EXPECT_FALSE(engine_.link->is_connected());
    EXPECT_EQ(log_.count("INFO(3087): Peer timed out: its connection is closed, "), round);
    EXPECT_TRUE(log_.contains(", nothing came from it"));
  }
}

TEST_F(Timeouts, APeerThatTalksButNeverAcknowledgesIsDropped) {
  ScriptedPeer peer = engine_.connect();
  peer.send_frame("{}");
  const auto talking_since = std::chrono::steady_clock::now();
  // Outlasts one peer timeout, which shows that talking keeps a link.
  while (std::chrono::steady_clock::now() < talking_since + 1200ms) {
    peer.read_frame();
    peer.send_frame("{}");
  }
  engine_.call(&LinkActor::send_message, Message(Response{.rid = 1}), Callback());
  EXPECT_TRUE(is_dropped_while_talking(peer, R"({"ack":1})"));
  EXPECT_TRUE(log_.contains("Peer timed out: its connection is closed, /peer, it reads or acknowledges nothing"));
}

TEST_F(Timeouts, APeerThatTalksButNeverReadsIsDropped) {
  ScriptedPeer peer = engine_.connect();
  for (std::uint32_t rid = 1; rid <= 2; ++rid) {
    post_call(engine_.actor.lock(), &LinkActor::send_message,
              Message(Response{.rid = rid, .encoded_updates = std::string(15'000'000, '1')}), Callback());
  }
  EXPECT_TRUE(is_dropped_while_talking(peer, R"({"ack":1000})"));
  EXPECT_TRUE(log_.contains("Peer timed out: its connection is closed, /peer, it reads or acknowledges nothing"));
}

// Each connection is cut as its peer falls silent, while the watch of that silence runs, or just before or after: one
// end waits for the other nowhere, so every connection ends and is reported. Several links at once make the moment
// that matters come often.
TEST(PeerWatch, AConnectionThatEndsAsItsWatchFiresEndsLikeAnyOther) {
  const Configuration configuration = with_time_limits(TimeLimits{.peer_timeout = 1ms});
  const auto until = std::chrono::steady_clock::now() + 4s;
  std::atomic<int> rounds = 0;
  std::atomic<bool> hung = false;
  const auto connect_and_drop = [&] {
    Endpoint engine(configuration);
    ScriptedListener listener;
    for (int round = 0; round < 1000 && !hung && std::chrono::steady_clock::now() < until; ++round, ++rounds) {
      ScriptedPeer peer = engine.connect(listener);
      // Talking keeps the watch renewing itself, up to the moment the connection ends, by either side.
      try {
        for (int frame = 0; frame < 3; ++frame) peer.send_frame("{}");
      } catch (const std::runtime_error&) {
      }
      peer.drop();
      try {
        engine.disconnects.next();
      } catch (const std::runtime_error&) {
        hung = true;
      }
    }
    if (hung) std::abort();
  };
  {
    std::vector<std::jthread> links;
    for (int link = 0; link < 8; ++link) links.emplace_back(connect_and_drop);
  }
  EXPECT_FALSE(hung);
  EXPECT_GT(rounds, 100);
}

/// The request of a list of the root.
std::string list_request(int rid) {
  return R"({"requests":[{"rid":)" + std::to_string(rid) + R"(,"method":"list","path":"/"}]})";
}

/// Holds the engine's requests, and returns 40 frames of a list request each, more than the engine reads while they
/// wait.
std::string held_lists(Endpoint& engine, const ScriptedPeer& peer) {
  run_in(*engine.link->mailbox(), [&] { engine.link->hold_requests(true); });
  std::string frames;
  for (int rid = 1; rid <= 40; ++rid) frames += peer.frame(list_request(rid));
  return frames;
}

// While a peer's requests are held, only a few of its frames are read, and neither its goodbye nor the end of its
// socket behind them: the engine asks the socket instead. It once kept such a link bound for good.
TEST(PeerWatch, APeerThatLeavesWhileItsFramesWaitIsUnbound) {
  Endpoint engine(with_time_limits(TimeLimits{.departure_look = 10ms}));
  ScriptedPeer peer = engine.connect();
  peer.send(held_lists(engine, peer) + peer.frame("", ScriptedPeer::close));
  peer.finish_sending();
  EXPECT_EQ(engine.disconnects.next(), std::error_code(make_error_code(boost::asio::error::eof)));
  EXPECT_FALSE(engine.link->is_connected());
}

// A peer held back, with nothing written to it, is dropped all the same: the memory ceiling and the slow consumer's
// bound once cut its socket and waited for an operation of it to fail, while none was under way.
TEST(PeerWatch, APeerWhoseFramesWaitIsDroppedAtOnce) {
  Endpoint engine;
  ScriptedPeer peer = engine.connect();
  peer.send(held_lists(engine, peer));
  // Sixteen frames wait, and reading stops behind them.
  const std::size_t waiting = 16 * list_request(1).size();
  EXPECT_TRUE(eventually([&] { return engine.link->account().held(PeerAccount::Holding::requests) >= waiting; }));
  run_in(*engine.link->mailbox(), [&] { engine.link->cancel_connection(); });
  EXPECT_EQ(engine.disconnects.next(), std::error_code(network_error::websocket_read_failed));
  EXPECT_FALSE(engine.link->is_connected());
}

using Statistics = LinkTest;

TEST_F(Statistics, PublishesEachPeriodsTrafficWhileAnyIndicatorIsWanted) {
  const std::array<std::string, 4> names{"messagesInPerSecond", "dataInPerSecond", "messagesOutPerSecond",
                                         "dataOutPerSecond"};
  engine_.add(NodeBuilder("/").make_node("sys"));
  for (const auto& name : names) engine_.add(NodeBuilder("/sys").make_node(name).type(ValueType::number).value(-1));
  const auto published = [&] {
    const Recorder<Variant, std::error_code> value;
    Variant::ArrayType values;
    for (const auto& name : names) {
      engine_.responder.get_value("/sys/" + name, value);
      values.push_back(std::get<Variant>(value.next()));
    }
    return Variant(values);
  };
  const auto statistics = std::make_shared<StatisticsActor>(*engine_.system);
  engine_.system->add_actor({statistics});
  reconnect();

  expect_silence();
  run_in(*statistics->mailbox(), [&] {
    statistics->subscribe(KPI::Indicator::data_in_per_second);
    statistics->reset_and_add();
    statistics->unsubscribe(KPI::Indicator::data_in_per_second);
    statistics->reset_and_add();
  });
  EXPECT_THAT(published(), IsJson("[1,48,1,19]"));
  post_call(statistics, &StatisticsActor::subscribe, KPI::Indicator::messages_out_per_second);
  EXPECT_TRUE(eventually([&] { return published() == json_parse("[0,0,0,0]"); }));
}

}  // namespace
}  // namespace drovan::test
