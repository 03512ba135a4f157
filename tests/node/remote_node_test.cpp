/*
 * Drives the broker's side of a linked device through its actors while the test plays the device
 * and two requesters. A request goes to the nearest existing actor, which makes proxies as needed
 * and passes it on to the link; upstream() shows what arrived there and leaves the raw requests in
 * sent, whose callbacks then play the device's answers. What the requesters get back is read with
 * responses() and values(). These three empty what they read, so some calls only clear the ground
 * for the next check.
 */
#include <gmock/gmock.h>

#include "core/json_utils.h"
#include "node/node_actor.h"
#include "node/remote/remote_node_actor.h"
#include "protocol/stream.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_requester.h"
#include "support/test_system.h"

namespace drovan {
namespace {

using test::RecordingLink;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Level = PermissionLevel;
using Texts = std::vector<std::string>;

constexpr const char* timestamp = "2021-03-04T05:06:07.008+00:00";
const DsId device_id("B", std::string(43, 'A'));

// Stands in for the permission store: mounting reads stored, while writes merely records what the
// broker saves. Nothing goes from writes to stored, so a remount sees only what the test put
// there.
struct MemoryStore : NodePermissionHandler {
  std::vector<std::pair<NodePath, PermissionList>> get_permissions() const override { return stored; }
  void add_or_update_permission(const NodePath& path, const PermissionList& list) override {
    writes.push_back(path.to_string() + ' ' + list.to_string());
  }
  std::vector<std::pair<NodePath, PermissionList>> stored;
  Texts writes;
};

/// The link B is mounted at /B, and the links a and c make requests. The test plays all three peers.
class RemoteNodeTest : public testing::Test {
 protected:
  using Link = test::TestRequester;

  void SetUp() override { mount(); }

  Configuration configuration() const {
    Configuration made = test::configuration_with(4);
    made.redo_log_settings.path = redo_folder.path().string();
    made.redo_log_settings.write_encrypted_values = false;
    made.max_list_children = 3;
    return made;
  }

  void unmount() {
    system->call_actor("/", &NodeActor::remove_child_node, "/B", nullptr);
    settle();
  }

  void mount() {
    orn_sdk::NodeBuilder builder("/");
    builder.make_node("B", "dsa/link");
    system->call_actor("/", &NodeActor::add_remote_nodes, builder, device_id, store, nullptr);
    settle();
  }

  /// Lets a call, and the few that it causes, pass through the mailboxes.
  void settle() {
    // Handling one message may post another to a mailbox already passed in this round, so the
    // round is repeated. Four is a fixed count, not a wait for silence, so a longer chain of calls
    // would need more.
    for (int round = 0; round < 4; ++round) {
      test::run_in(*system->get_actor("/")->mailbox());
      for (Link* link : {&device, &a, &c}) {
        test::run_in(*(*link)->mailbox());
        link->open_streams();
      }
    }
  }

  template <class Member, class... Args>
  void ask(const NodePath& path, Member member, Args&&... args) {
    // The path itself need not have an actor yet: the nearest one above it takes the call. The
    // recorded callback goes last, so outcome holds the error of the latest call that answered.
    post_call(std::dynamic_pointer_cast<NodeActorBase>(system->get_nearest_actor(path)), member,
              std::forward<Args>(args)..., record_outcome);
    settle();
  }

  void list(Link& who, const NodePath& path, std::uint32_t rid) {
    ask(path, &NodeActorBase::list, groups, who.path(), path, rid, permit);
  }
  void invoke(Link& who, const NodePath& path, std::uint32_t rid) {
    ask(path, &NodeActorBase::invoke, groups, who.path(), path, rid, Variant("params"), permit);
  }
  void set(const NodePath& path, std::uint32_t rid) {
    ask(path, &NodeActorBase::set_value_from_set, groups, path, a.path(), rid, Variant(rid), permit);
  }
  void subscribe(Link& who, const NodePath& path, std::uint32_t sid, QoS qos = QoS::none) {
    ask(path, &NodeActorBase::subscribe, groups, path, who.path(), sid, qos, permit);
  }
  void unsubscribe(Link& who, const NodePath& path) { ask(path, &NodeActorBase::unsubscribe, path, who.path()); }
  // Acts as the group :config and not as groups, so a test can tighten a list without changing who
  // makes the requests.
  void set_permissions(const NodePath& path, const std::string& list, bool inherited = false) {
    ask(path, &NodeActorBase::set_permission_list, Groups{":config"}, PermissionList::create_from_string(list),
        inherited);
  }
  void close(Link& who, std::uint32_t rid) {
    who.close(rid);
    settle();
  }

  /// What has gone to the device since the last call, which `sent` then holds.
  Texts upstream() {
    // Keeping the raw requests lets a test answer them later, but the next call replaces them; a
    // request needed for longer is copied first.
    sent = device->take_requests();
    Texts texts;
    for (const auto& request : sent) {
      std::ostringstream text;
      text << request.method << ' '
           << (request.method == MethodType::close ? request.stream->get_path() : request.path);
      if (request.method == MethodType::subscribe) text << ' ' << request.qos;
      if (request.permit != Level::config) text << ' ' << request.permit;
      texts.push_back(text.str());
    }
    return texts;
  }

  static Texts responses(Link& who) { return who.responses(0); }

  static Texts values(Link& who) {
    Texts texts;
    for (const auto& row : who->take_values())
      texts.push_back(std::to_string(row.sid) + '=' + to_json_string(row.value));
    return texts;
  }

  void as_device(const Done& step) {
    // A link's callbacks belong in the link's mailbox, so the step runs there before its effects
    // are passed on.
    test::run_in(*device->mailbox(), step);
    settle();
  }
  void answer(const RecordingLink::SentRequest& list, std::string_view rows) {
    as_device([&] { list.on_list({StreamStatus::open, json_parse(rows)}, {}); });
  }
  void publish(const RecordingLink::SentRequest& subscription, int value) {
    as_device([&] { subscription.on_update(subscription.path, {0, timestamp, value}, {}); });
  }
  void drop_device() {
    device->disconnect();
    settle();
  }
  void restore_device() {
    device->connect();
    settle();
  }

  static std::string rows(int rid, const std::string& updates) {
    return R"({"rid":)" + std::to_string(rid) + R"(,"stream":"open","updates":)" + updates + "}";
  }
  static std::string failure(int rid, const std::string& type) {
    return R"({"rid":)" + std::to_string(rid) + R"(,"stream":"closed","error":{"type":")" + type + "\"}}";
  }

  test::LogCapture log{DebugLevel::no, LoggingLevel::error};
  Groups groups;
  Level permit = Level::config;
  std::error_code outcome;
  Callback record_outcome = [this](const std::error_code& error) { outcome = error; };
  std::vector<RecordingLink::SentRequest> sent;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // Has to come before system, whose construction calls configuration() and so needs the folder,
  // and which is gone again before the folder is.
  test::TempDir redo_folder;
  test::TestSystem system{configuration(), [](ISystem& self) { return NodeActor::create_root(self); }};
  Link device{*system, "/B"};
  Link a{*system, "/a"};
  Link c{*system, "/c"};
};

TEST_F(RemoteNodeTest, ListersShareOneListAtTheLink) {
  list(a, "/B/x/y", 1);
  ASSERT_THAT(upstream(), ElementsAre("list /x/y"));
  const auto open = sent[0];
  // Two rows do not reach the listers as sent: $hidden with false is dropped, and $$password keeps
  // its name but shows null.
  answer(open,
         R"([["$is","t"],["$name","Y"],["$hidden",false],["$$password","secret"],["@u",1],["k",{"$is":"node"}]])");
  const std::string all = R"([["$is","t"],["$name","Y"],["$$password",null],["@u",1],["k",{"$is":"node"}]])";
  EXPECT_THAT(responses(a), ElementsAre(rows(1, all)));
  list(c, "/B/x/y", 1);
  EXPECT_THAT(responses(c), ElementsAre(rows(1, all)));

  close(c, 1);
  EXPECT_THAT(upstream(), IsEmpty());
  answer(open, R"([["@u",2]])");
  EXPECT_THAT(responses(a), ElementsAre(rows(1, R"([["@u",2]])")));
  EXPECT_THAT(responses(c), IsEmpty());

  list(a, "/B/x/y", 1);  // the notice that the first stream has closed must not end this one
  EXPECT_THAT(upstream(), IsEmpty());
  close(a, 1);
  EXPECT_THAT(upstream(), ElementsAre("close /B/x/y"));
}

TEST_F(RemoteNodeTest, TheCacheFollowsTheLinksChildren) {
  list(a, "/B", 1);
  upstream();
  const auto root = sent[0];
  // The plain $is gives way to the mounted dsa/link and the sent $$dsId to the known id, while the
  // empty name and r/s, which holds a separator, make no child.
  answer(root, R"([["$is","node"],["$$dsId","forged"],["p",{"$is":"node"}],["q",{"$is":"node"}],["",{}],["r/s",{}]])");
  const std::string own = R"([["$is","dsa/link"],["$$dsId",")" + device_id.get_id() + "\"]";
  EXPECT_THAT(responses(a), ElementsAre(rows(1, own + R"(,["p",{"$is":"node"}],["q",{"$is":"node"}]])")));

  list(c, "/B/p", 2);
  upstream();
  const auto child = sent[0];
  // A child's $own is no part of its row in the parent's list, so a hears nothing; $type is, and
  // the next answer does reach it.
  answer(child, R"([["$is","node"],["$own",1]])");
  EXPECT_THAT(responses(a), IsEmpty());
  answer(child, R"([["$type","bool"]])");
  EXPECT_THAT(responses(a), ElementsAre(HasSubstr(R"(["p",{"$is":"node","$type":"bool"}]])")));

  subscribe(a, "/B/p", 1, QoS::durable);
  subscribe(a, "/B/q", 2);
  upstream();
  // One answer removes p and q and brings p back. For q the subscription ends for good, but p is a
  // new node with live requests, so its list is closed and asked for again and its subscription
  // sent once more.
  answer(root, R"([{"name":"p","change":"remove"},{"name":"q","change":"remove"},["p",{"$is":"new"}]])");
  EXPECT_THAT(
      responses(a),
      ElementsAre(rows(1, R"([{"change":"remove","name":"p"},{"change":"remove","name":"q"},["p",{"$is":"new"}]])")));
  EXPECT_THAT(upstream(), ElementsAre("close /B/p", "unsubscribe /q", "list /p", "subscribe /p Durable"));
  EXPECT_FALSE(system->get_actor("/B/q"));
  EXPECT_FALSE(system->get_actor("/B/q/@subscription"));

  answer(root, R"([["$is","dsa/broker"],["$$dsId","forged"]])");
  EXPECT_THAT(responses(a),
              ElementsAre(AllOf(testing::ContainsRegex(R"(\["\$uid","[-_A-Za-z0-9]{58}"\])"),
                                HasSubstr(R"(["$$dsId",")" + device_id.get_id() + "\"]"), Not(HasSubstr("forged")))));
  answer(root, R"([["$is","dsa/link"]])");
  EXPECT_THAT(responses(a), ElementsAre(rows(1, R"([["$is","dsa/link"]])")));
}

TEST_F(RemoteNodeTest, AChildThatWentWhileNobodyListedIsNotListedAgain) {
  // The second answer lacks p, which the first one had left known. The lister must see q alone,
  // without a removal or a stale row for p.
  for (const std::string children : {R"(["p",{"$is":"node"}],["q",{"$is":"node"}])", R"(["q",{"$is":"node"}])"}) {
    list(a, "/B/x", 1);
    upstream();
    const std::string all = R"([["$is","node"],)" + children + "]";
    // The last request is the list in either round; in the second one the close from the round
    // before comes ahead of it in sent.
    answer(sent.back(), all);
    EXPECT_THAT(responses(a), ElementsAre(rows(1, all)));
    close(a, 1);
  }
}

TEST_F(RemoteNodeTest, ARefusedListEndsForEveryListerAndCanBeTriedAgain) {
  list(a, "/B/x", 1);
  list(c, "/B/x", 2);
  upstream();
  responses(c);
  as_device([&] {
    sent[0].on_list({StreamStatus::closed, {}, json_parse(R"({"type":"gone"})")}, broker_error::responder_failed);
  });
  EXPECT_THAT(responses(a), ElementsAre(failure(1, "gone")));
  EXPECT_THAT(responses(c), ElementsAre(failure(2, "gone")));
  list(a, "/B/x", 3);
  EXPECT_THAT(upstream(), ElementsAre("list /x"));
}

TEST_F(RemoteNodeTest, PathsThatNoNodeCanHaveMakeNoProxy) {
  // /B and 128 names make 129 segments, one too many; the parent path, one shorter, is accepted
  // further down.
  std::string deep = "/B";
  for (int i = 0; i < 128; ++i) deep += "/x";
  // The length 6 is given since a literal read up to its zero byte would end as /B/x, a path that
  // is valid.
  for (const std::string& path :
       {std::string("/B//x"), std::string("/B/x/"), std::string("/B/x/@link"), std::string("/B/x\0y", 6), deep}) {
    list(a, path, 1);
    EXPECT_THAT(responses(a), ElementsAre(failure(1, "Path not found"))) << path;
  }
  EXPECT_THAT(upstream(), IsEmpty());
  EXPECT_FALSE(system->get_actor("/B/x"));

  list(a, NodePath(deep).get_parent_path(), 1);
  upstream();
  answer(sent[0], R"([["x",{}]])");
  list(c, deep, 1);
  EXPECT_THAT(responses(c), ElementsAre(failure(1, "Path not found")));
}

TEST_F(RemoteNodeTest, SubscribersShareOneSubscriptionAtTheLink) {
  permit = Level::read;
  subscribe(a, "/B/x", 7, QoS::volatile_);
  ASSERT_THAT(upstream(), ElementsAre("subscribe /x Volatile Read"));
  publish(sent[0], 1);
  // A late subscriber is given the latest value at once, hence 8=1, though 1 was published before
  // it came.
  subscribe(c, "/B/x", 8);
  publish(sent[0], 2);
  EXPECT_THAT(values(a), ElementsAre("7=1", "7=2"));
  EXPECT_THAT(values(c), ElementsAre("8=1", "8=2"));

  unsubscribe(a, "/B/x");
  EXPECT_THAT(upstream(), IsEmpty());
  c->disconnect();
  settle();
  EXPECT_THAT(upstream(), ElementsAre("unsubscribe /x"));
}

// The subscriber's link keeps the path that it asked for, so the proxies made for it keep that same text.
TEST_F(RemoteNodeTest, AProxyMadeForASubscriptionSharesTheRequestedPath) {
  for (const NodePath& path : {NodePath("/B/x"), NodePath("/B/deep/er/y")}) {
    subscribe(a, path, 1);
    const auto proxy = system->get_actor(path);
    ASSERT_NE(proxy, nullptr) << path;
    // The addresses are compared, not the texts: both have to be one string object.
    EXPECT_EQ(&proxy->get_path().to_string(), &path.to_string()) << path;
  }
}

// The link observes itself for its root, and for the subscription to its own node: neither notice replaces the other.
TEST_F(RemoteNodeTest, ALinkThatSubscribesToItsOwnNodeStillReportsItsOutages) {
  subscribe(device, "/B", 1);
  subscribe(device, "/B/x", 2);
  ASSERT_THAT(upstream(), ElementsAre("subscribe / None", "subscribe /x None"));

  // Dropping the device also ends the two subscriptions it held itself, so /late is the one
  // request sent on its return.
  drop_device();
  subscribe(a, "/B/late", 3);
  EXPECT_EQ(outcome, broker_error::link_disconnected);
  restore_device();
  EXPECT_THAT(upstream(), ElementsAre("subscribe /late None"));
}

TEST_F(RemoteNodeTest, InvokesAreRelayedUnderTheRequestersRidAndLeaveNothingBehind) {
  invoke(a, "/B/act", 7);
  invoke(a, "/B/act", 8);
  invoke(c, "/B/act", 7);
  ASSERT_THAT(upstream(), ElementsAre("invoke /act", "invoke /act", "invoke /act"));
  EXPECT_EQ(sent[0].value, Variant("params"));
  as_device([&] {
    const ActionStreamMetaData meta{ActionStreamMetaData::Mode::stream, StreamModifier::replace, 2, 5};
    sent[0].on_invoke({StreamStatus::open, json_parse("[]"), json_parse("[[1]]"), meta}, {});
    sent[0].on_invoke({StreamStatus::closed}, {});
    sent[1].on_invoke({.error = json_parse(R"({"msg":"no"})")}, broker_error::responder_failed);
  });
  EXPECT_THAT(
      responses(a),
      ElementsAre(
          R"({"rid":7,"stream":"open","meta":{"mode":"stream","modify":"replace 2-5"},"updates":[[1]],"columns":[]})",
          R"({"rid":7,"stream":"closed"})", R"({"rid":8,"stream":"closed","error":{"msg":"no"}})"));
  const std::weak_ptr<Stream> streams[] = {sent[0].stream, sent[1].stream, sent[2].stream};
  close(c, 7);
  EXPECT_THAT(upstream(), ElementsAre("close /B/act"));
  // The requests in sent own their streams, so the test has to let go first; a stream still alive
  // after that would be held elsewhere.
  sent.clear();
  for (const auto& stream : streams) EXPECT_TRUE(stream.expired());
}

TEST_F(RemoteNodeTest, SetsGoToTheLinkInOrderAndAttributesStayHere) {
  set("/B/x/y", 1);
  ask("/B/x", &NodeActorBase::set_config, groups, "/B/x/z", a.path(), 2, "$units", Variant("K"), permit);
  ask("/B/x", &NodeActorBase::remove_config, groups, a.path(), 3, "$units", permit);
  ASSERT_THAT(upstream(), ElementsAre("set /x/y", "set /x/z/$units", "remove /x/$units"));
  as_device([&] {
    sent[0].on_reply({}, {});
    sent[1].on_reply(broker_error::permission_denied, json_parse(R"({"type":"permissionDenied"})"));
    sent[2].on_reply(broker_error::link_disconnected, {});
  });
  EXPECT_THAT(responses(a), ElementsAre(R"({"rid":1,"stream":"closed"})", failure(2, "permissionDenied"),
                                        failure(3, "link is disconnected")));

  list(c, "/B/x", 1);
  upstream();
  for (const char* key : {"@note", "@a:b"}) {
    // Attributes are kept at the broker: @note reaches the lister with no request to the link, and
    // @a:b is refused for its name.
    system->call_actor("/B/x", &RemoteChildNodeActor::set_attribute, groups, a.path(), 4, key, Variant(1), permit,
                       nullptr);
  }
  settle();
  EXPECT_THAT(responses(a), ElementsAre(R"({"rid":4,"stream":"closed"})", failure(4, "Invalid metadata key name")));
  EXPECT_THAT(responses(c), ElementsAre(rows(1, R"([["$is","node"],["@note",1]])")));
  EXPECT_THAT(upstream(), IsEmpty());
}

TEST_F(RemoteNodeTest, AnOutageEndsInvokesAndReplaysTheRestOncePerNode) {
  list(a, "/B/x", 1);
  list(c, "/B/x", 1);
  list(a, "/B", 2);
  list(c, "/B/closed", 2);
  invoke(a, "/B/act", 3);
  subscribe(a, "/B/volatile", 1, QoS::volatile_);
  subscribe(a, "/B/x/v", 2);
  // Shares /x/v with a; the higher level of the two, Durable, is what the link is asked for after
  // the outage.
  subscribe(c, "/B/x/v", 3, QoS::durable);
  upstream();
  publish(sent.back(), 1);
  responses(c);
  values(a);

  // The invoke fails and its proxy goes, the list of /B is told of the loss with $disconnectedTs,
  // and the lister of /B/x hears nothing until the link is back.
  drop_device();
  EXPECT_THAT(responses(a), ElementsAre(HasSubstr(R"("rid":2,"stream":"open","updates":[["$disconnectedTs",)"),
                                        failure(3, "link is disconnected")));
  EXPECT_FALSE(system->get_actor("/B/act"));
  close(c, 2);
  set("/B/x", 4);
  invoke(a, "/B/act", 5);
  EXPECT_THAT(responses(a), ElementsAre(failure(4, "link is disconnected"), failure(5, "link is disconnected")));
  permit = Level::read;
  // Reported as failed and yet kept: the replay contains /late, but not /undone, which was taken
  // back during the outage.
  subscribe(a, "/B/late", 4);
  EXPECT_EQ(outcome, broker_error::link_disconnected);
  subscribe(a, "/B/undone", 5);
  unsubscribe(a, "/B/undone");
  EXPECT_THAT(upstream(), IsEmpty());

  restore_device();
  // Subscriptions at every level outlast the outage.
  ASSERT_THAT(upstream(), ElementsAre("list /x", "list /", "subscribe /volatile Volatile", "subscribe /x/v Durable",
                                      "subscribe /late None Read"));
  // The order of the replay fixes the indexes: 2 is /volatile, 3 is /x/v and 4 is /late.
  answer(sent[0], R"([["$is","back"]])");
  publish(sent[2], 7);
  publish(sent[3], 2);
  publish(sent[4], 3);
  EXPECT_THAT(responses(a), ElementsAre(rows(1, R"([["$is","back"]])")));
  EXPECT_THAT(responses(c), ElementsAre(rows(1, R"([["$is","back"]])")));
  EXPECT_THAT(values(a), ElementsAre("1=7", "2=2", "4=3"));
  // The first value dates from before the outage; only a's values were taken then.
  EXPECT_THAT(values(c), ElementsAre("3=1", "3=2"));
}

TEST_F(RemoteNodeTest, ADurableSubscriberThatIsAwayLosesNothingToAnOutage) {
  subscribe(a, "/B/x", 1, QoS::durable);
  upstream();
  a->disconnect();
  // Published while a is away, so it is queued for its durable subscription, which outlives the
  // outage of the device too.
  publish(sent[0], 1);
  drop_device();
  a->connect();
  restore_device();
  ASSERT_THAT(upstream(), ElementsAre("subscribe /x Durable"));
  publish(sent[0], 2);
  EXPECT_THAT(values(a), IsEmpty());  // its old sid means nothing on the new connection
  // A new subscribe ties the waiting values to sid 9 and delivers them in order, those from before
  // and after the outage alike.
  subscribe(a, "/B/x", 9, QoS::durable);
  EXPECT_THAT(values(a), ElementsAre("9=1", "9=2"));
}

TEST_F(RemoteNodeTest, AStoredSubscriberThatIsAwayKeepsTheSubscriptionAtTheLink) {
  subscribe(a, "/B/x", 1, QoS::persistent);
  a->disconnect();
  // The remount builds the node anew, so a's persistent subscription has to come back from
  // storage.
  unmount();
  mount();
  set_permissions("/B", R"([["staff","read"]])", true);
  groups = {"staff"};
  upstream();

  // c asks for None, but the link is asked for Persistent, because the absent a still counts. For
  // the same reason c's leaving sends nothing.
  subscribe(c, "/B/x", 1);
  ASSERT_THAT(upstream(), ElementsAre("subscribe /x Persistent Read"));
  const auto subscription = sent[0];
  unsubscribe(c, "/B/x");
  EXPECT_THAT(upstream(), IsEmpty());
  publish(subscription, 1);
  a->connect();
  subscribe(a, "/B/x", 2, QoS::persistent);
  EXPECT_THAT(values(a), ElementsAre("2=1"));
  unsubscribe(a, "/B/x");
  EXPECT_THAT(upstream(), ElementsAre("unsubscribe /x"));
}

TEST_F(RemoteNodeTest, AStoredSubscriberThatIsAwayGetsWhatTheLinkSentAfterARestart) {
  subscribe(a, "/B/x", 1, QoS::persistent);
  // Durable lives as long as the node, persistent beyond it: after the remount only /x is asked
  // for again.
  subscribe(a, "/B/y", 2, QoS::durable);
  a->disconnect();
  unmount();
  drop_device();
  mount();
  upstream();

  restore_device();
  // A stored subscription comes back with Read, though a had the full permit when it subscribed.
  ASSERT_THAT(upstream(), ElementsAre("subscribe /x Persistent Read"));
  publish(sent[0], 1);
  a->connect();
  subscribe(a, "/B/x", 3, QoS::persistent);
  EXPECT_THAT(values(a), ElementsAre("3=1"));
  EXPECT_THAT(upstream(), IsEmpty());
}

TEST_F(RemoteNodeTest, QuickReconnectsEndWithOneListAndOneSubscription) {
  list(a, "/B/x", 1);
  subscribe(a, "/B/x", 1, QoS::durable);
  upstream();
  as_device([&] {
    // The notices are sent in one step, with no wait between them, so 100 losses and returns pile
    // up. One list and one subscription may remain of them, not 100 of each.
    for (int i = 0; i < 100; ++i) {
      system->call_actor(device->get_path(), &ILinkActor::on_disconnected, empty_callback);
      system->call_actor(device->get_path(), &ILinkActor::on_connected, empty_callback);
    }
  });
  EXPECT_THAT(upstream(), ElementsAre("list /x", "subscribe /x Durable"));
}

TEST_F(RemoteNodeTest, AStoredListGuardsItsNodeFromTheFirstRequestOn) {
  list(c, "/B/x", 9);
  unmount();
  EXPECT_THAT(responses(c), ElementsAre(R"({"rid":9,"stream":"closed"})"));
  EXPECT_FALSE(system->get_actor("/B/x"));
  // Paths in the store start at the link, so this guards /B/x/locked.
  store->stored = {{"/x/locked", PermissionList::create_from_string(R"([["staff","config"]])")}};
  mount();
  upstream();

  // The middle round has no link, and the errors are still permissionDenied: the list is checked
  // before the connection is.
  for (const bool connected : {true, false, true}) {
    connected ? restore_device() : drop_device();
    list(a, "/B/x/locked/below", 1);
    set("/B/x/locked", 2);
    EXPECT_THAT(responses(a), ElementsAre(failure(1, "permissionDenied"), failure(2, "permissionDenied")));
    subscribe(a, "/B/x/locked", 1);
    EXPECT_EQ(outcome, broker_error::permission_denied);
    invoke(a, "/B/x/locked/act", 3);
    EXPECT_THAT(responses(a), ElementsAre(failure(3, "permissionDenied")));
    EXPECT_FALSE(system->get_actor("/B/x"));  // a refused request costs no memory
  }
  EXPECT_THAT(upstream(), IsEmpty());
  groups = {"staff"};
  list(a, "/B/x/locked", 3);
  EXPECT_THAT(upstream(), ElementsAre("list /x/locked"));
  EXPECT_THAT(store->writes, IsEmpty());
}

TEST_F(RemoteNodeTest, ChangedListsAreStoredHandedDownAndCheckedOnReplay) {
  list(a, "/B/x/y", 1);
  subscribe(a, "/B/x/y", 1, QoS::durable);
  upstream();
  drop_device();
  const std::string list = R"([[":config","config"]])";
  set_permissions("/B/x", list);
  set_permissions("/B/x", list);
  EXPECT_THAT(store->writes, ElementsAre("/x " + list));
  // The new list of /x also covers /x/y and admits just :config. The replay checks a's requests
  // against it, so the list ends with an error and neither request goes out.
  restore_device();
  EXPECT_THAT(responses(a), ElementsAre(failure(1, "permissionDenied")));
  EXPECT_THAT(upstream(), Not(testing::Contains(testing::AnyOf("list /x/y", "subscribe /x/y Durable"))));
}

// A node's own list is merged with what its parent hands down, before and after either changes.
TEST_F(RemoteNodeTest, AListOfItsOwnComesAndGoesOverWhatANodeInherits) {
  const auto admitted = [&](const char* group) {
    groups = {group};
    subscribe(a, "/B/x/y", 1);
    // Read before the unsubscribe, which reports through outcome too.
    const bool granted = outcome != broker_error::permission_denied;
    unsubscribe(a, "/B/x/y");
    return granted;
  };
  const auto who = [&] {
    std::vector<std::string> granted;
    for (const char* group : {"staff", "guest", "boss"}) {
      if (admitted(group)) granted.emplace_back(group);
    }
    return granted;
  };
  // Names :config as well, the group under which set_permissions later replaces this list.
  set_permissions("/B/x", R"([["guest","read"],[":config","config"]])");
  set_permissions("/B", R"([["staff","read"]])", true);
  EXPECT_THAT(who(), ElementsAre("staff", "guest"));
  set_permissions("/B", R"([["boss","read"]])", true);
  EXPECT_THAT(who(), ElementsAre("guest", "boss"));
  set_permissions("/B/x", "[]");
  EXPECT_THAT(who(), ElementsAre("boss"));
  set_permissions("/B", R"([["staff","read"]])", true);
  EXPECT_THAT(who(), ElementsAre("staff"));
}

TEST_F(RemoteNodeTest, InvokesAndSetsNeedTheLevelThatTheLinkAnnounces) {
  set_permissions("/B", R"([["admin","config"],["user","write"]])", true);
  const auto forwarded = [&](const char* group) {
    groups = {group};
    invoke(a, "/B/act", 1);
    set("/B/v", 2);
    Texts texts = upstream();
    std::erase(texts, "close /B/act");
    return texts;
  };
  // The level of an action that nothing has described is asked of the link before the invoke is judged.
  EXPECT_THAT(forwarded("user"), ElementsAre("list /act", "set /v"));
  // Write is enough for user, so the waiting invoke goes out now, and the list that was opened
  // just for its level is closed.
  answer(sent[0], R"([["$is","node"],["$invokable","write"]])");
  EXPECT_THAT(upstream(), ElementsAre("invoke /act", "close /B/act"));
  EXPECT_THAT(forwarded("admin"), ElementsAre("invoke /act", "set /v"));

  list(c, "/B", 1);
  upstream();
  const auto root = sent[0];
  // The rows of the parent's list carry the levels too: act stays open to user, while v now needs
  // config and its set is not sent.
  answer(root, R"([["act",{"$invokable":"write"}],["v",{"$writable":"config"}]])");
  EXPECT_THAT(forwarded("user"), ElementsAre("invoke /act"));
  answer(root, R"([["act",{"$invokable":"config"}]])");
  EXPECT_THAT(forwarded("user"), IsEmpty());
}

TEST_F(RemoteNodeTest, AProxyGoesOnceNoRequestNeedsIt) {
  list(a, "/B/gone/x", 1);
  upstream();
  as_device([&] { sent[0].on_list({StreamStatus::closed, {}, json_parse(R"({"type":"Path not found"})")}, {}); });
  subscribe(a, "/B/sub/x", 2);
  unsubscribe(a, "/B/sub/x");
  invoke(a, "/B/act/x", 3);
  set("/B/set/x", 4);
  ASSERT_THAT(upstream(), ElementsAre("subscribe /sub/x None", "unsubscribe /sub/x", "invoke /act/x", "set /set/x"));
  EXPECT_TRUE(system->get_actor("/B/set/x"));  // until the link answers
  as_device([&] {
    sent[2].on_invoke({StreamStatus::closed}, {});
    sent[3].on_reply({}, {});
  });
  responses(a);
  // Parents made just to reach a node go with it, as does the actor that held the subscription.
  for (const char* path : {"/B/gone", "/B/sub", "/B/sub/x/@subscription", "/B/act", "/B/set"}) {
    EXPECT_FALSE(system->get_actor(path)) << path;
  }

  list(a, "/B", 5);
  subscribe(c, "/B/kept/x", 1);
  upstream();
  // p gets its actor from this row; closing the list removes it again, while kept stays for the
  // subscriber of its child.
  answer(sent[0], R"([["p",{}],["kept",{}]])");
  EXPECT_TRUE(system->get_actor("/B/p"));  // its row may be asked for, while the list is open
  close(a, 5);
  EXPECT_FALSE(system->get_actor("/B/p"));
  EXPECT_TRUE(system->get_actor("/B/kept/x"));
}

TEST_F(RemoteNodeTest, AListOfMoreChildrenThanAreKeptEndsWithAnError) {
  list(a, "/B/x", 1);
  list(c, "/B/x", 2);
  upstream();
  responses(c);
  answer(sent[0], R"([["p",{"$is":"node"}],["q",{"$is":"node"}]])");
  // q is known already and r is the third child, so s is the one over the limit of 3 set in
  // configuration(). The listers get the three that were kept together with the error, and the
  // list at the link is closed.
  answer(sent[0], R"([["q",{"$is":"node"}],["r",{"$is":"node"}],["s",{"$is":"node"}]])");
  const std::string error = R"("error":{"type":"List has more children than the broker keeps of one node"})";
  const std::string kept = R"(["p",{"$is":"node"}],["q",{"$is":"node"}],["r",{"$is":"node"}]])";
  EXPECT_THAT(responses(a),
              ElementsAre(HasSubstr(R"(["q",{"$is":"node"}]])"), AllOf(HasSubstr(kept), HasSubstr(error))));
  EXPECT_THAT(responses(c),
              ElementsAre(HasSubstr(R"(["q",{"$is":"node"}]])"), AllOf(HasSubstr(kept), HasSubstr(error))));
  EXPECT_THAT(upstream(), ElementsAre("close /B/x"));
  EXPECT_FALSE(system->get_actor("/B/x/p"));
  EXPECT_FALSE(system->get_actor("/B/x"));
}

}  // namespace
}  // namespace drovan
