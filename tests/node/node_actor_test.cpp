/*
 * Runs NodeActor inside a live system and checks each request from two sides: the error code that
 * reaches the callback, and the JSON that a connected peer receives. The helpers of the fixture
 * post a call to the actor nearest to the path and block until its callback has run. Work that
 * goes on after the callback is awaited with info(), which passes through the node's mailbox.
 * Groups and permission level are fixture members that the helpers read at each call, so a test
 * changes its identity by assigning them.
 */
#include <thread>

#include <gmock/gmock.h>

#include "node/local_tree.h"
#include "support/log_capture.h"
#include "support/test_requester.h"

namespace drovan::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Stream = std::shared_ptr<orn_sdk::ActionResultStream>;

const std::string closed = R"({"rid":1,"stream":"closed"})";
// For example, refused("permissionDenied") is a closed stream whose error has that type. The text
// is compared literally, so the order of the keys matters.
std::string refused(const std::string& type) {
  return R"({"rid":1,"stream":"closed","error":{"type":")" + type + "\"}}";
}
// Takes the updates as a comma-separated fragment; the enclosing brackets are added here.
std::string rows(const std::string& updates) { return R"({"rid":1,"stream":"open","updates":[)" + updates + "]}"; }

// The builder is based at the parent: number("/a/b") makes "b" under "/a". The node stays current,
// so callers can chain writable() or value() onto it.
Builder number(const NodePath& path) {
  return Builder(path.get_parent_path()).make_node(path.get_name()).type(ValueType::number).value(1);
}

/// A tree on one worker, and a peer whose requests all have the rid 1.
class Tree : public testing::Test, protected LogCapture, protected LocalTree {
 protected:
  // LogCapture is the first base, so it is listening before the system starts and still listening
  // while the system is torn down.
  Tree() : LogCapture(DebugLevel::no, LoggingLevel::error), LocalTree(configuration_with(1)) {}

  std::error_code list(const NodePath& path) {
    return call(path, &NodeActor::list, groups, peer.path(), path, 1, permit);
  }
  // A subscription is known by its sid and has no rid, unlike the other peer requests here.
  std::error_code subscribe(const NodePath& path, const TestRequester& who, std::uint32_t sid = 5) {
    return call(path, &NodeActor::subscribe, groups, path, who.path(), sid, QoS::volatile_, permit);
  }
  std::error_code unsubscribe(const NodePath& path, const TestRequester& who) {
    return call(path, &NodeActor::unsubscribe, path, who.path());
  }
  std::error_code peer_set(const NodePath& path, const Variant& value) {
    return call(path, &NodeActor::set_value_from_set, groups, path, peer.path(), 1, value, permit);
  }
  std::error_code invoke(const NodePath& path, const Variant& params = Variant(VariantType::map)) {
    return call(path, &NodeActor::invoke, groups, peer.path(), path, 1, params, permit);
  }
  std::error_code set_config(const NodePath& path, const char* key) {
    return call(path, &NodeActor::set_config, groups, path, peer.path(), 1, key, 1, permit);
  }
  std::error_code remove_config(const NodePath& path, const char* key) {
    return call(path, &NodeActor::remove_config, groups, peer.path(), 1, key, permit);
  }
  // Acts as group "admin" whatever `groups` holds, so a list that leaves out admin also locks this
  // helper out.
  std::error_code protect(const NodePath& path, const char* list) {
    return call(path, &NodeActor::set_permission_list, Groups{"admin"}, PermissionList::create_from_string(list),
                false);
  }

  /// The values that `peer` has been sent, once the node at `path` has done what is queued for it.
  std::vector<Variant> values_from(const NodePath& path) {
    // Passing through the node's mailbox first lets earlier queued work send its values; without
    // it they could be read too early.
    info(path);
    std::vector<Variant> values;
    for (const auto& row : peer->take_values()) values.push_back(Variant::array_of(row.sid, row.value));
    return values;
  }

  // As a member it is destroyed before the LocalTree base, so the system outlives it.
  TestRequester peer{*system, "/peer"};
  Groups groups;
  PermissionLevel permit = any_permit;
};

TEST_F(Tree, AListFollowsEveryChangeUntilItIsClosed) {
  add(Builder("/").make_node("a").make_node("b"));
  EXPECT_EQ(list("/"), ok);
  EXPECT_EQ(peer.response(), rows(R"(["$is","node"],["a",{"$is":"node"}],["b",{"$is":"node"}])"));
  update(Updater("/a").attribute("x", 1));
  // A change of a child sends only that child's row, not the whole list.
  EXPECT_EQ(peer.response(), rows(R"(["a",{"$is":"node","@x":1}])"));
  EXPECT_EQ(remove("/a"), ok);
  // A description of "a" that arrives after its removal must not bring the row back: the peer
  // hears of the removal and nothing else.
  call("/", &NodeActor::update_child_description, "a", NodeListDescription{.name = "a"});
  EXPECT_EQ(peer.response(), rows(R"({"change":"remove","name":"a"})"));
  EXPECT_EQ(set_config("/", "$c"), ok);
  // The list and the set request share rid 1, so both answers appear under it: the node's own
  // change resends the full list, and the plain closed ends the set request.
  EXPECT_THAT(peer.responses(2), ElementsAre(rows(R"(["$is","node"],["$c",1],["b",{"$is":"node"}])"), closed));
  EXPECT_EQ(remove_config("/", "$c"), ok);
  EXPECT_THAT(peer.responses(2), ElementsAre(rows(R"(["$is","node"],["b",{"$is":"node"}])"), closed));

  // Listing again under the same rid replaces the stream.
  list("/");
  // Takes the fresh listing out of the way, so that the next check sees only the row for "c".
  peer.responses();
  add(Builder("/").make_node("c"));
  EXPECT_EQ(peer.response(), rows(R"(["c",{"$is":"node"}])"));
  peer.close(1);
  add(Builder("/").make_node("d"));
  EXPECT_THAT(peer.responses(0), IsEmpty());
}

TEST_F(Tree, RequestsThatCannotBeServedAreAnswered) {
  add(number("/n").writable(Writable::write).make_node("untyped").writable(Writable::write));
  add(Builder("/").make_node("act").action(Action(PermissionLevel::read, [](auto&&...) {})));
  // Checks the callback's code and the peer's answer together. Without an explicit response, the
  // peer must get an error whose type is the code's own message.
  const auto expect = [&](const std::error_code& outcome, const std::error_code& code,
                          const std::string& response = "") {
    EXPECT_EQ(outcome, code);
    EXPECT_EQ(peer.response(), response.empty() ? refused(code.message()) : response);
  };
  // Listing a missing path ends in a plain close, while invoking or setting one is answered with
  // an error.
  expect(list("/n/x"), orn_error::path_not_found, closed);
  expect(invoke("/x"), orn_error::path_not_found);
  expect(set_config("/x", "$c"), orn_error::path_not_found, closed);
  expect(peer_set("/x", 1), orn_error::path_not_found);
  expect(peer_set("/n", "text"), orn_error::value_not_settable);
  // With no type there is nothing to check the value against, which gives another error than a
  // value that does not fit.
  expect(peer_set("/untyped", 1), orn_error::value_type_not_set);
  expect(invoke("/n"), broker_error::path_not_invokable);
  expect(invoke("/act", 1), broker_error::invoke_without_params);
  expect(set_config("/n", "$a:b"), broker_error::invalid_metadata_key);
  expect(remove_config("/n", "$a:b"), broker_error::invalid_metadata_key);
  // This has to stay behind the other cases. Without the actor at the peer's stream path, list and
  // invoke cannot open a stream and end in a plain close, but a set still succeeds.
  system->remove_actor(peer.path().get_stream_path());
  expect(invoke("/act"), orn_error::path_not_found, closed);
  expect(list("/act"), orn_error::path_not_found, closed);
  expect(peer_set("/n", 2), ok, closed);
}

TEST_F(Tree, TheProgramsMistakesReachItsCallbacks) {
  EXPECT_EQ(add(Builder("/").make_node("a").make_node("b").config("a:b", 1)), broker_error::invalid_metadata_key);
  // The add above failed because of "b", and its valid "a" was not kept either.
  EXPECT_EQ(remove("/a"), broker_error::child_not_found);
  EXPECT_EQ(add(Builder("/").make_node("a").config("c", 1)), ok);
  EXPECT_EQ(update(Updater("/a").config("a:b", 1)), broker_error::invalid_metadata_key);
  // The builder takes the key as "c" and stores it as "$c"; reading needs the full key.
  EXPECT_EQ(call("/a", &NodeActor::get_config, "$c"), ok);
  EXPECT_EQ(call("/a", &NodeActor::get_config, "c"), broker_error::invalid_metadata_key);
  EXPECT_EQ(call("/a", &NodeActor::get_config, "$d"), orn_error::config_not_found);
  EXPECT_EQ(call("/a", &NodeActor::get_attribute, "@d"), orn_error::attribute_not_found);
  EXPECT_EQ(call("/a", &NodeActor::get_value), orn_error::value_type_not_set);
}

TEST_F(Tree, HandlersThatThrowAreAnsweredAndTheNodeKeepsServing) {
  // The generic parameter list lets one lambda stand in for the set, subscribe and action
  // handlers.
  const auto thrower = [](auto&&...) { throw std::runtime_error("handler"); };
  add(number("/n")
          .writable(Writable::write, thrower)
          .on_subscribe(thrower)
          .action(Action(PermissionLevel::read, thrower)));
  // An exception from the subscribe handler does not undo the subscription, as the values at the
  // end show.
  EXPECT_EQ(subscribe("/n", peer), ok);
  EXPECT_EQ(peer_set("/n", 2), orn_error::internal_error);
  EXPECT_EQ(peer.response(), refused("Internal error"));
  EXPECT_EQ(invoke("/n"), orn_error::internal_error);
  EXPECT_EQ(peer.open_streams(), 0U);
  info("/n");
  EXPECT_EQ(peer.response(), refused("Error invoking method"));
  // The 1 comes from subscribing. The 2 arrives although the set handler threw and the peer was
  // told of an internal error, so the value was stored all the same.
  EXPECT_THAT(values_from("/n"), ElementsAre(Variant::array_of(5, 1), Variant::array_of(5, 2)));
}

TEST_F(Tree, AnActionThatRemovesItsOwnNodeAnswersOnce) {
  // Covers both orders of answer and removal. With true the first answer closes the stream, and
  // the second one, after the removal, must add nothing. With false the removal closes the stream
  // first, so the late result is not sent.
  for (const bool answer_first : {true, false}) {
    std::promise<void> removed;
    const Action erase(PermissionLevel::read,
                       [&](const Stream& stream, const NodePath& parent, const Variant& params, auto) {
                         // Stream and parameters are captured by value because the removal's
                         // callback runs later, when the handler's own references may be gone.
                         const auto answer = [stream, params] {
                           stream->set_result(std::make_unique<ActionValuesResult>(std::vector{params}));
                         };
                         if (answer_first) answer();
                         system->call_actor("/", &NodeActor::remove_child_node, parent, [&, answer](auto) {
                           answer();
                           removed.set_value();
                         });
                       });
    add(Builder("/").make_node("a"));
    add(Builder("/a").make_node("delete").action(erase));
    EXPECT_EQ(invoke("/a/delete"), ok);
    // The removal's callback uses this iteration's locals by reference, so they must not go out of
    // scope before it has run.
    removed.get_future().wait();
    EXPECT_EQ(peer.open_streams(), 0U);
    EXPECT_EQ(peer.response(), answer_first ? R"({"rid":1,"stream":"closed","updates":[[{}]]})" : closed);
    // The nearest actor is the root only if "/a" went together with the child that removed it.
    EXPECT_EQ(nearest("/a/delete/@subscription")->get_path(), "/");
  }
}

TEST_F(Tree, CallsThatReachARemovedNodeLeaveNothingBehind) {
  add(number("/a"));
  list("/a");
  peer.responses();
  // Holding the pointer keeps the removed actor reachable, so calls can still be posted to it as
  // if they had been under way.
  const auto actor = nearest("/a");
  remove("/a");
  const auto late = [&](auto member, auto... args) {
    return outcome_of([&](auto callback) { post_call(actor, member, args..., callback); });
  };
  EXPECT_EQ(late(&NodeActor::add_nodes, number("/a/b")), orn_error::path_not_found);
  EXPECT_EQ(late(&NodeActor::subscribe, groups, "/a", peer.path(), 5, QoS::none, permit), orn_error::path_not_found);
  EXPECT_EQ(late(&NodeActor::list, groups, peer.path(), "/a", 1, permit), orn_error::path_not_found);
  EXPECT_EQ(late(&NodeActor::remove), orn_error::invalid_remove_operation);
  // The single close belongs to the list opened before the removal; the late list must neither
  // answer again nor leave a stream open.
  EXPECT_EQ(peer.response(), closed);
  EXPECT_EQ(peer.open_streams(), 0U);
  EXPECT_EQ(system->get_actor("/a/b"), nullptr);
}

TEST_F(Tree, ASubscriptionWaitsForItsNodeUnlessItIsWithdrawn) {
  TestRequester leaver(*system, "/leaver");
  // No node exists yet, so these wait at the root. The same peer subscribes twice to "/a/b/c", and
  // the later sid 5 replaces 4.
  subscribe("/a/b/c", peer, 4);
  subscribe("/a/b/c", peer, 5);
  subscribe("/a/b/d", peer, 6);
  subscribe("/a/b/c", leaver);
  // The waiting subscriptions move down as "/a" and then "/a/b" come into being.
  add(Builder("/").make_node("a"));
  add(Builder("/a").make_node("b"));
  // These reach the root as requests do that were routed before its child was registered.
  EXPECT_EQ(call("/", &NodeActor::unsubscribe, "/a/b/d", peer.path()), ok);
  EXPECT_EQ(call("/", &NodeActor::subscribe, groups, "/a/b/e", peer.path(), 7, QoS::none, permit), ok);
  post_call(nearest("/"), &NodeActor::purge_pending_subscriptions, leaver.path());
  // Root first, then "/a": what the root passes down is queued at "/a" by the time that node is
  // asked.
  info("/");
  info("/a");

  for (const char* path : {"/a/b/c", "/a/b/d", "/a/b/e"}) {
    add(number(path));
    info(path);
  }
  // "c" delivers once under sid 5 and "e" under sid 7. "d" delivers nothing because it was
  // unsubscribed while still waiting.
  EXPECT_THAT(values_from("/a/b"), ElementsAre(Variant::array_of(5, 1), Variant::array_of(7, 1)));
  EXPECT_THAT(leaver->take_values(), IsEmpty());
}

TEST_F(Tree, TheSubscribeHandlerHearsFalseOnlyWhenTheLastSubscriberIsGone) {
  TestRequester other(*system, "/other");
  std::string heard;
  add(number("/n").on_subscribe([&](bool subscribed) { heard += subscribed ? '+' : '-'; }));
  // Leaving without having subscribed must not reach the handler, so no minus is expected for it.
  unsubscribe("/n", peer);
  subscribe("/n", peer);
  subscribe("/n", other);
  unsubscribe("/n", peer);
  info("/n");
  // Each new subscriber gives a plus, not just the first. The peer's leaving gives no minus
  // because `other` is still there.
  EXPECT_EQ(heard, "++");
  other->disconnect();
  subscribe("/n", peer);
  unsubscribe("/n", peer);
  info("/n");
  // Disconnecting the last subscriber gives a minus just as unsubscribing does; the final "+-" is
  // the peer coming and going.
  EXPECT_EQ(heard, "++-+-");
}

TEST_F(Tree, EachRequestNeedsItsLevel) {
  using Level = PermissionLevel;
  ASSERT_EQ(protect("/", R"([["admin","config"],["w","write"],["r","read"],["l","list"],["banned","never"]])"), ok);
  add(number("/w").writable(Writable::write).action(Action(Level::write, [](const Stream& s, auto&&...) {
    s->close();
  })));
  add(number("/c").writable(Writable::config));
  add(number("/fixed"));
  // Gives one mark per request, in the order written, since a braced list is evaluated from left
  // to right: plus for success, minus for permission denied, and a question mark for another
  // error. "$c" is set before it is removed, so each round starts alike.
  const auto granted = [&](const char* group, Level highest) {
    groups = {group};
    permit = highest;
    std::string marks;
    for (const auto& outcome :
         {list("/w"), subscribe("/w", peer), peer_set("/w", 2), invoke("/w"), set_config("/w", "$c"),
          remove_config("/w", "$c"), peer_set("/c", 2), peer_set("/fixed", 2)}) {
      marks += outcome == broker_error::permission_denied ? '-' : outcome ? '?' : '+';
    }
    return marks;
  };
  EXPECT_EQ(granted("banned", Level::config), "--------");
  // Eight requests are refused but seven answers arrive: a subscription has no rid to answer.
  EXPECT_EQ(peer.responses(7), std::vector(7, refused("permissionDenied")));
  EXPECT_EQ(granted("stranger", Level::config), "--------");
  EXPECT_EQ(granted("l", Level::config), "+-------");
  EXPECT_EQ(granted("r", Level::config), "++------");
  // The lower of the two levels counts: the list grants admin config, but the request itself is
  // capped at read.
  EXPECT_EQ(granted("admin", Level::read), "++------");
  EXPECT_EQ(granted("w", Level::config), "++++++--");
  // "/c" needs config to be set, and "/fixed" is not writable at any level.
  EXPECT_EQ(granted("admin", Level::config), "+++++++-");
}

TEST_F(Tree, AListReachesTheWholeSubtreeAndItsPendingSubscriptions) {
  add(Builder("/").make_node("a"));
  add(number("/a/b"));
  ASSERT_EQ(protect("/a", R"([["owner","config"]])"), ok);
  // The list just set names only "owner", so admin can no longer change it here, not even to clear
  // it.
  EXPECT_EQ(protect("/a", ""), broker_error::permission_denied);
  // Setting a list at the root also replaces the one at "/a"; otherwise group "r" would have no
  // access below.
  ASSERT_EQ(protect("/", R"([["admin","config"],["r","read"]])"), ok);
  groups = {"r"};
  EXPECT_EQ(subscribe("/a/b", peer), ok);
  // The level is checked although the node does not exist yet, and the subscription then waits at
  // "/a".
  EXPECT_EQ(subscribe("/a/entitled", peer, 6), ok);
  EXPECT_EQ(subscribe("/a/revoked", peer, 7), ok);
  add(number("/a/entitled"));
  EXPECT_THAT(values_from("/a/entitled"), ElementsAre(Variant::array_of(5, 1), Variant::array_of(6, 1)));

  // Group "r" loses its access while sid 7 is still waiting, so creating "/a/revoked" later must
  // deliver nothing.
  ASSERT_EQ(protect("/", R"([["other","config"]])"), ok);
  EXPECT_EQ(list("/a/b"), broker_error::permission_denied);
  EXPECT_EQ(call("/a", &NodeActor::get_permission_list, groups), broker_error::permission_denied);
  add(number("/a/revoked"));
  EXPECT_THAT(values_from("/a/revoked"), IsEmpty());
}

TEST_F(Tree, ProfilesGetTheirNodesFirst) {
  // A profile other than the default needs "/defs/profile" to exist, as its node is created there.
  EXPECT_EQ(add(Builder("/").make_node("a", "pump")), orn_error::path_not_found);
  add(Builder("/").make_node("defs"));
  add(Builder("/defs").make_node("profile"));
  EXPECT_EQ(add(Builder("/").make_node("a", "x/y")), orn_error::invalid_name_characters);
  // Two nodes in one batch share the new profile, which must not count as a conflict.
  EXPECT_EQ(add(Builder("/").make_node("a", "pump").make_node("b", "pump")), ok);
  EXPECT_EQ(info("/defs/profile/pump").profile, "static");
  EXPECT_EQ(info("/b").profile, "pump");

  system->remove_actor("/defs/profile/pump");
  EXPECT_EQ(add(Builder("/").make_node("c", "pump")), orn_error::path_not_found);
  // The path names a profile that does not exist. It is answered with a minimal open list, unlike
  // other missing paths, whose list is closed.
  post_call(nearest("/defs/profile"), &NodeActor::list, groups, peer.path(), "/defs/profile/any", 1, permit,
            empty_callback);
  EXPECT_EQ(peer.response(), rows(R"(["$is","node"])"));
}

TEST_F(Tree, CreateOrSetKeepsTheLastValueWhenTwoCallsRaceToCreate) {
  add(Builder("/").make_node("defs"));
  add(Builder("/defs").make_node("profile"));
  // The profile "meter" does not exist either, so it has to be created before "/n".
  NodeCreateOrSetValueDescription node{.path = "/n", .profile = "meter", .type = ValueType::number, .value = 1};
  const auto root = nearest("/");
  const auto second = outcome_of([&](auto callback) {
    // Both calls are made in one turn of the root's mailbox, so the second arrives before the
    // first can have been carried through, and its value 2 must win.
    run_in(*root->mailbox(), [&] {
      root->create_node_or_set_value(node, {});
      node.value = 2;
      root->create_node_or_set_value(node, callback);
    });
  });
  EXPECT_EQ(second, ok);
  EXPECT_EQ(info("/n").value, 2);
  EXPECT_LE(info("/n").timestamp, std::chrono::system_clock::now());
  node.value = "text";
  EXPECT_EQ(call("/", &NodeActor::create_node_or_set_value, node), orn_error::value_not_settable);
  node.path = "/@subscription";
  EXPECT_EQ(call("/", &NodeActor::create_node_or_set_value, node), orn_error::invalid_name_characters);
}

TEST_F(Tree, AddsAndRemovalsOfOneNameKeepTheirOrder) {
  add(number("/a"));
  add(number("/a/b"));
  const auto root = nearest("/");
  const auto last = outcome_of([&](auto callback) {
    // One turn of the mailbox issues the four calls back to back, with no waiting for outcomes.
    // Carried out in order, they leave the value 3, and "/a/b" disappears with the first removal.
    run_in(*root->mailbox(), [&] {
      root->remove_child_node("/a", {});
      root->add_nodes(number("/a").value(2), {});
      root->remove_child_node("/a", {});
      root->add_nodes(number("/a").value(3), callback);
    });
  });
  EXPECT_EQ(last, ok);
  EXPECT_EQ(info("/a").value, 3);
  EXPECT_EQ(system->get_actor("/a/b"), nullptr);
  EXPECT_THAT(lines(), IsEmpty());
}

TEST(BusyTree, RemovingAndAddingOneNameFromTwoThreadsLeavesAWorkingNode) {
  const LogCapture log(DebugLevel::no, LoggingLevel::error);
  LocalTree tree(configuration_with(4));
  const auto churn = [&] {
    for (int i = 0; i < 1000; ++i) {
      // The outcome is ignored because the other thread may have removed the node already. The add
      // must succeed even if the other thread's node is there.
      tree.remove("/a");
      EXPECT_EQ(tree.add(number("/a")), ok);
      // Posted without waiting, so these calls can meet a "/a" that is just being removed.
      tree.system->call_actor("/a", &NodeActor::add_nodes, number("/a/b"), nullptr);
      tree.system->call_actor("/a", &NodeActor::remove_child_node, "/a/b", nullptr);
    }
  };
  { const std::jthread one(churn), two(churn); }
  TestRequester peer(*tree.system, "/peer");
  EXPECT_EQ(tree.set("/a", 7), ok);
  EXPECT_EQ(tree.call("/a", &NodeActor::subscribe, Groups(), "/a", peer.path(), 5, QoS::none, any_permit), ok);
  EXPECT_EQ(peer->await_values().at(0).value, 7);
  // The race may log errors, but each captured line has to carry this code; another message makes
  // the counts differ.
  EXPECT_EQ(log.count("(3012)"), log.lines().size());
}

}  // namespace
}  // namespace drovan::test
