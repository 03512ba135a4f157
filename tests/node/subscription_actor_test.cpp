/*
 * Drives a SubscriptionActor through recording links and compares the numbers that arrive with
 * those each QoS level owes. The fixture publishes a growing counter and reads back what links a
 * and b were sent. Subscribing, publishing and unsubscribing run in the owner's mailbox, and an
 * empty call there serves as a barrier before results are read. A restart replaces system, owner,
 * actor and links but keeps the counter and the files, so earlier values can then come from the
 * redo log alone. The last test plays random steps against a small model of each subscriber.
 */
#include "node/subscription_actor.h"

#include <numeric>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/time_helper.h"
#include "qos/link_queue_budget.h"
#include "qos/persistent_queue_manager.h"
#include "support/log_capture.h"
#include "support/recording_link.h"
#include "support/resource_limit.h"
#include "support/temp_dir.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using Numbers = std::vector<std::uint64_t>;
using Link = std::shared_ptr<RecordingLink>;

// Both ends are included: range(8, 10) is 8, 9, 10. With last equal to first - 1 the list is
// empty, which is what a subscriber that has seen everything expects.
Numbers range(std::uint64_t first, std::uint64_t last) {
  Numbers numbers(last + 1 - first);
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

/// A node actor that only notes which subscribers were dropped.
struct Owner final : NodeActorBase {
  using NodeActorBase::NodeActorBase;
  using Path = const NodePath&;
  using Peer = const LinkNodePath&;
  using Name = const std::string&;

  void on_subscriber_dropped(Path node, Peer link) override {
    dropped.push_back(node.to_string() + ' ' + link.get_base_path().to_string());
  }

  Path get_path() const override { return path; }
  void init() override {}
  void list(const Groups&, Peer, Path, std::uint32_t, PermissionLevel, Callback) override {}
  void invoke(const Groups&, Peer, Path, std::uint32_t, Variant, PermissionLevel, Callback) override {}
  void on_close_stream(const std::shared_ptr<ForwardStream>&, Callback) override {}
  void subscribe(const Groups&, Path, Peer, std::uint32_t, QoS, PermissionLevel, Callback) override {}
  void unsubscribe(Path, Peer, Callback) override {}
  void purge_pending_subscriptions(Peer) override {}
  void set_value_from_set(const Groups&, Path, Peer, std::uint32_t, Variant, PermissionLevel, Callback) override {}
  void set_config(const Groups&, Path, Peer, std::uint32_t, Name, Variant, PermissionLevel, Callback) override {}
  void remove_config(const Groups&, Peer, std::uint32_t, Name, PermissionLevel, Callback) override {}
  void set_permission_list(const Groups&, const PermissionList&, bool, Callback) override {}
  void get_permission_list(const Groups&, PermissionListHandler) override {}
  void remove(Callback) override {}

  /// A subscription actor of this owner, which holds it until its own end.
  SubscriptionActor* add_subscription_actor(const NodePath& node) {
    // Growing the vector moves the pointers but not the actors, so what was returned earlier stays
    // valid.
    return parts.emplace_back(std::make_unique<SubscriptionActor>(*this, node)).get();
  }

  NodePath path = "/data";
  std::vector<std::string> dropped;
  std::vector<std::unique_ptr<SubscriptionActor>> parts;
};

/// One node that publishes 1, 2, 3 and so on, and two links.
class Subscriptions : public testing::Test {
 protected:
  // The member dir is set up before this body creates a relative folder. The key is made once, so
  // that restarts keep it. The queue length of 5 is where expected ranges such as 6 to 10 come
  // from.
  Subscriptions() {
    fs::create_directory(".redo");
    configuration.key = Key::create_key();
    configuration.qos_settings.default_queue_length = 5;
    configuration.redo_log_settings.min_available_disk_space_threshold_mb = 0;
    configuration.redo_log_settings.min_available_disk_space_percent = 0;
    restart();
  }
  ~Subscriptions() override { stop(); }

  /// Nothing is closed or unsubscribed first.
  void stop() {
    if (!system) return;
    (*system)->stop();
    (*system)->join();
    a = b = nullptr;
    actor = nullptr;
    owner = nullptr;
    system.reset();
  }

  // A changed configuration takes effect here. published is not reset, so a test that wants to
  // begin at 1 again sets it to 0 itself.
  void restart() {
    stop();
    system.emplace(configuration);
    owner = std::make_shared<Owner>(**system);
    actor = owner->add_subscription_actor("/data/q");
    a = RecordingLink::add_to(**system, "/a");
    b = RecordingLink::add_to(**system, "/b");
  }

  // Returns after the function has run, which is why callers may capture locals by reference. The
  // empty default lets work queued earlier finish first.
  void in_actor(const std::function<void()>& function = [] {}) { run_in(*owner->mailbox(), function); }

  std::error_code subscribe(const Link& link, QoS qos, std::uint32_t sid = 1) {
    std::error_code outcome = orn_error::internal_error;
    in_actor([&] { actor->add_subscription(link->get_link_path(), sid, qos, [&](auto error) { outcome = error; }); });
    return outcome;
  }

  void unsubscribe(const Link& link) {
    in_actor([&] { actor->remove_subscription(link->get_link_path(), {}); });
  }

  void publish_until(std::uint64_t last) {
    in_actor([&] {
      while (published < last) actor->update_value(++published, time);
    });
  }

  /// What has been sent to `link` once the actor has caught up; all of it must be under `sid`.
  Numbers received(const Link& link, std::uint32_t sid = 1) {
    // Without this barrier, values still on their way through the actor would be missed.
    in_actor();
    Numbers numbers;
    for (const auto& row : link->take_values()) {
      EXPECT_EQ(row.sid, sid);
      EXPECT_EQ(row.timestamp, timestamp);
      numbers.push_back(row.value.as_uint());
    }
    return numbers;
  }

  /// Receives and acknowledges until no more comes.
  Numbers drain(const Link& link, std::uint32_t sid = 1) {
    Numbers all;
    // Acknowledging comes first so that values taken by an earlier received count too, and because
    // a subscriber to the log gets no more than its window until it acknowledges.
    for (link->acknowledge();; link->acknowledge()) {
      const Numbers more = received(link, sid);
      if (more.empty()) return all;
      all.insert(all.end(), more.begin(), more.end());
    }
  }

  void expect_no_complaints() const { EXPECT_THAT(log.lines(), testing::IsEmpty()); }

  static void reconnect(const Link& link) {
    link->disconnect();
    link->connect();
  }

  // The order of members matters: the folder and the log capture are made before the system and
  // outlive it, and timestamp is computed from time.
  const WorkingDir dir;
  const LogCapture log;
  const fs::path folder = ".redo/15668006401422521828";
  const time_helper::TimePoint time = std::chrono::system_clock::now();
  const std::string timestamp = time_helper::make_timestamp(time);
  Configuration configuration = configuration_with(2);
  std::optional<TestSystem> system;
  std::shared_ptr<Owner> owner;
  SubscriptionActor* actor = nullptr;
  Link a, b;
  std::uint64_t published = 0;
};

TEST_F(Subscriptions, ANewSubscriberStartsWithTheNewestValue) {
  subscribe(a, QoS::durable);
  EXPECT_THAT(received(a), IsEmpty());
  publish_until(3);
  subscribe(b, QoS::durable);
  EXPECT_EQ(received(a), range(1, 3));
  EXPECT_THAT(received(b), ElementsAre(3));

  // Subscribing again from the same link replaces sid and level in place: 3 is not sent again, and
  // 4 comes under the new sid.
  subscribe(a, QoS::none, 2);
  publish_until(4);
  EXPECT_THAT(received(a, 2), ElementsAre(4));

  unsubscribe(a);
  publish_until(5);
  EXPECT_THAT(received(a), IsEmpty());
  EXPECT_EQ(a->observer_count(), 0u);
  EXPECT_TRUE(fs::is_empty(".redo"));
}

TEST_F(Subscriptions, TheLevelDecidesWhatSurvivesAPauseAndADisconnect) {
  // Once 1 to 3 are acknowledged, 4 to 10 are published out of the subscriber's reach. QoS::none
  // keeps the newest, the queues in memory keep the last 5, and the log keeps all seven. After a
  // disconnect a volatile subscriber counts as new and gets just the present value 10.
  const struct {
    QoS qos;
    Numbers after_pause, after_disconnect;
  } cases[] = {{QoS::none, {10}, {10}},
               {QoS::volatile_, range(6, 10), {10}},
               {QoS::durable, range(6, 10), range(6, 10)},
               {QoS::persistent, range(4, 10), range(4, 10)}};
  for (const auto& [qos, after_pause, after_disconnect] : cases) {
    for (const bool disconnects : {false, true}) {
      SCOPED_TRACE(testing::Message() << qos << (disconnects ? " disconnects" : " pauses"));
      restart();
      published = 0;
      subscribe(a, qos);
      publish_until(3);
      EXPECT_EQ(drain(a), range(1, 3));

      disconnects ? reconnect(a) : a->value_channel()->pause();
      publish_until(10);
      EXPECT_THAT(received(a), IsEmpty());
      disconnects ? void(subscribe(a, qos, 2)) : a->value_channel()->resume();
      EXPECT_EQ(received(a, disconnects ? 2 : 1), disconnects ? after_disconnect : after_pause);
      // Relies on the order of the QoS values: levels below durable are dropped with the
      // connection.
      EXPECT_EQ(owner->dropped.size(), disconnects && qos < QoS::durable ? 1u : 0u);
      // Otherwise the log would still know a when the next case restarts on the same folder.
      unsubscribe(a);
    }
  }
}

// What queues hold for a link is its peer's to answer for at the memory ceiling, while the link is away too.
TEST_F(Subscriptions, WhatAQueueHoldsIsChargedToItsSubscribersPeer) {
  configuration.qos_settings.default_queue_length = 10'000;
  restart();
  subscribe(a, QoS::durable);
  a->value_channel()->pause();
  publish_until(5'000);
  const auto account = (*system)->peer_accounts().open("/a");
  const auto budget = LinkQueueBudget::of(**system, a->get_link_path());
  EXPECT_GT(account->held(PeerAccount::Holding::queued), std::size_t{PeerAccounts::grain});
  EXPECT_NEAR(static_cast<double>(account->held(PeerAccount::Holding::queued)), static_cast<double>(budget->held()),
              PeerAccounts::grain);
  unsubscribe(a);
  in_actor();
  EXPECT_EQ(account->held(PeerAccount::Holding::queued), 0u);
}

TEST_F(Subscriptions, AQueueHoldsNoMoreBytesThanItMayButAlwaysTheNewestValue) {
  // Room for the texts of 8, 9 and 10, not for those of 7 to 10.
  for (const auto& [bytes, kept] : {std::pair{3 * timestamp.size() + 4, range(8, 10)}, {1, Numbers{10}}}) {
    // The first limit is three timestamps plus the digits of 8, 9 and 10, which are 1 + 1 + 2 = 4.
    // The queue length alone would allow 6 to 10. With 1 byte not even one value fits, yet 10 is
    // kept.
    configuration.qos_settings.max_queue_bytes = bytes;
    restart();
    published = 0;
    subscribe(a, QoS::durable);
    publish_until(3);
    EXPECT_EQ(drain(a), range(1, 3));
    a->value_channel()->pause();
    publish_until(10);
    a->value_channel()->resume();
    EXPECT_EQ(received(a), kept) << bytes;
  }
}

TEST_F(Subscriptions, ALinkKeepsNoMoreInAllQueuesThanItsBudgetAlsoWhileItIsAway) {
  // A budget of one byte leaves each node the newest value only.
  for (const auto& [bound, kept] : {std::pair{std::uint64_t{0}, range(6, 10)}, {1, Numbers{10}}}) {
    SCOPED_TRACE(bound);
    // 0 sets no limit per link, so the queue length of 5 decides and 6 to 10 remain.
    configuration.qos_settings.max_queue_bytes_per_link = bound;
    restart();
    SubscriptionActor* const actors[] = {actor, owner->add_subscription_actor("/data/r")};
    const auto budget = LinkQueueBudget::of(**system, a->get_link_path());
    const auto subscribe_both = [&](std::uint32_t sid) {
      in_actor([&] {
        for (std::uint32_t node = 0; node < 2; ++node) {
          actors[node]->add_subscription(a->get_link_path(), sid + node, QoS::durable, {});
        }
      });
    };
    const auto publish_both = [&](std::uint64_t first, std::uint64_t last) {
      in_actor([&] {
        for (std::uint64_t value = first; value <= last; ++value) {
          for (const auto& node : actors) node->update_value(value, time);
        }
      });
    };
    const auto by_node = [&](std::uint32_t sid) {
      in_actor();
      std::array<Numbers, 2> numbers;
      // A row under an older sid gives an index outside the array, and at() throws instead of
      // counting it for the wrong node.
      for (const auto& row : a->take_values()) numbers.at(row.sid - sid).push_back(row.value.as_uint());
      return numbers;
    };

    subscribe_both(1);
    publish_both(1, 3);
    a->acknowledge();
    by_node(1);
    reconnect(a);
    publish_both(4, 10);
    EXPECT_GT(budget->held(), 0);
    subscribe_both(3);
    EXPECT_THAT(by_node(3), testing::Each(kept));

    in_actor([&] {
      for (const auto& node : actors) node->remove_subscription(a->get_link_path(), {});
    });
    EXPECT_EQ(budget->held(), 0);
  }
}

TEST_F(Subscriptions, TheOwnerHearsOfASubscriberWhoseLinkIsDownOrMissing) {
  a->disconnect();
  subscribe(a, QoS::volatile_);
  (*system)->remove_actor(b->get_path());
  subscribe(b, QoS::none);
  EXPECT_TRUE(eventually([&] {
    bool all_gone = false;
    in_actor([&] { all_gone = !actor->has_subscribers(); });
    return all_gone;
  }));
  EXPECT_THAT(owner->dropped, testing::UnorderedElementsAre("/data/q /a", "/data/q /b"));
  EXPECT_EQ(a->observer_count(), 0u);
}

TEST_F(Subscriptions, StaleNoticesAndAcknowledgementsChangeNothing) {
  subscribe(a, QoS::durable);
  subscribe(b, QoS::persistent);
  publish_until(2);
  for (const Link& link : {a, b}) {
    EXPECT_EQ(drain(link), range(1, 2));
    // Everything is acknowledged by now. A receipt for an id not in use, a repeated one and a
    // disconnect notice while the link is up must leave both subscriptions as they are.
    in_actor([&] {
      const std::uint64_t flag = link == b ? persistent_receipt_flag : 0;
      actor->commit(link->get_link_path(), 99 | flag);
      actor->commit(link->get_link_path(), 1 | flag);
      actor->on_disconnected(link->get_link_path(), {});
    });
  }
  publish_until(4);
  for (const Link& link : {a, b}) {
    EXPECT_EQ(received(link), range(3, 4));
    // The new subscription overtakes the notice of the disconnect.
    link->value_channel()->close();
    link->connect();
    subscribe(link, link == a ? QoS::durable : QoS::persistent, 2);
    // 3 and 4 were sent but not acknowledged, so they come again, and the late notice must not end
    // the new subscription.
    EXPECT_EQ(received(link, 2), range(3, 4));
  }
  expect_no_complaints();
}

TEST_F(Subscriptions, ManySubscribersComeAndGo) {
  std::vector<Link> links;
  for (int i = 0; i < 30; ++i) {
    links.push_back(RecordingLink::add_to(**system, "/link" + std::to_string(i)));
    subscribe(links.back(), QoS::durable);
  }
  publish_until(2);
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (i % 3 == 0) unsubscribe(links[i]);
    if (i % 3 == 1) drain(links[i]);
    reconnect(links[i]);
  }
  publish_until(4);
  for (std::size_t i = 0; i < links.size(); ++i) {
    subscribe(links[i], QoS::durable);
    // Remainder 0 has unsubscribed and gets the newest value: 4 - 0 - 0 = 4. Remainder 1 has
    // acknowledged 1 and 2 and starts at 4 - 1 - 0 = 3. Remainder 2 has acknowledged nothing and
    // starts at 4 - 2 - 1 = 1.
    EXPECT_EQ(received(links[i]), range(4 - i % 3 - i % 3 / 2, 4)) << i;
  }
}

TEST_F(Subscriptions, ResetWithholdsTheOldValueOnlyFromNewSubscribers) {
  for (const QoS qos : {QoS::durable, QoS::persistent}) {
    subscribe(a, qos);
    publish_until(published + 1);
    reconnect(a);
    // a is already owed the value when the reset comes and still gets it; b subscribes afterwards
    // and must not see it.
    in_actor([&] { actor->reset(); });
    subscribe(a, qos);
    subscribe(b, qos);
    EXPECT_THAT(received(a), ElementsAre(published));
    EXPECT_THAT(received(b), IsEmpty());
    unsubscribe(a);
    unsubscribe(b);
  }
}

TEST_F(Subscriptions, CloseHandsTheRedoLogToTheNextActor) {
  // Entries may then still sit in a buffer, so close has to write them out before the next actor
  // opens the log.
  configuration.redo_log_settings.flush_after_write = false;
  restart();
  subscribe(a, QoS::persistent);
  subscribe(b, QoS::durable);
  publish_until(2);
  EXPECT_EQ(received(a), range(1, 2));
  in_actor([&] { actor->close(); });
  EXPECT_EQ(subscribe(a, QoS::persistent), orn_error::path_not_found);
  EXPECT_EQ(a->observer_count() + b->observer_count(), 0u);

  actor = owner->add_subscription_actor("/data/q");
  EXPECT_TRUE(actor->has_subscriber(a->get_link_path()));
  publish_until(3);
  subscribe(a, QoS::persistent);
  EXPECT_EQ(received(a), range(1, 3));
}

TEST_F(Subscriptions, NumberingGoesOnAfterALogWithoutSubscribers) {
  subscribe(a, QoS::persistent);
  publish_until(50);
  unsubscribe(a);
  restart();
  EXPECT_FALSE(actor->has_subscribers());

  // The entries up to 50 are owed to nobody, so a starts afresh with 51.
  subscribe(a, QoS::persistent);
  publish_until(53);
  restart();
  subscribe(a, QoS::persistent);
  EXPECT_EQ(received(a), range(51, 53));
  expect_no_complaints();
}

TEST_F(Subscriptions, ALowerLevelOnlyRenewsTheSidOfACatchingUpSubscriber) {
  constexpr std::uint64_t window = PersistentQueueManager::max_unacknowledged;
  subscribe(a, QoS::persistent);
  reconnect(a);
  publish_until(window + 500);
  subscribe(a, QoS::persistent);
  // Arrives while a is still catching up. It changes the sid for later values but not the level,
  // since the backlog is in the log and a lower level would lose it.
  subscribe(a, QoS::none, 2);
  EXPECT_EQ(received(a), range(1, window));

  a->acknowledge();
  EXPECT_EQ(received(a, 2), range(window + 1, published));
  reconnect(a);
  EXPECT_THAT(owner->dropped, IsEmpty());
  subscribe(a, QoS::durable, 3);
  EXPECT_EQ(received(a, 3), range(window + 1, published));
}

TEST_F(Subscriptions, MovingUpToTheLogGoesOnFromTheOldestUnacknowledgedValueOnce) {
  subscribe(a, QoS::volatile_);
  subscribe(b, QoS::durable);
  publish_until(2);
  b->value_channel()->pause();
  publish_until(4);
  EXPECT_EQ(received(a), range(1, 4));
  EXPECT_EQ(received(b), range(1, 2));

  // b has 1 and 2 but has acknowledged neither, and 3 and 4 wait in memory.
  subscribe(a, QoS::persistent, 2);
  subscribe(b, QoS::persistent, 2);
  b->value_channel()->resume();
  // a has been sent 1 to 4, so moving to the log must not repeat them on the same connection,
  // though none is acknowledged.
  EXPECT_THAT(received(a, 2), IsEmpty());
  EXPECT_EQ(received(b, 2), range(3, 4));
  publish_until(5);
  EXPECT_THAT(received(a, 2), ElementsAre(5));
  EXPECT_THAT(received(b, 2), ElementsAre(5));

  // What was not acknowledged comes again after a reconnect, from the log, also what memory sent under the old sid.
  reconnect(b);
  subscribe(b, QoS::persistent, 3);
  EXPECT_EQ(drain(b, 3), range(1, 5));

  unsubscribe(a);
  publish_until(6);
  EXPECT_THAT(received(a), IsEmpty());
  EXPECT_THAT(drain(b, 3), ElementsAre(6));
  reconnect(b);
  subscribe(b, QoS::none, 4);
  EXPECT_THAT(received(b, 4), IsEmpty());
  expect_no_complaints();
}

TEST_F(Subscriptions, ANewSubscriberKeepsThePresentValueThatOthersHaveAcknowledged) {
  configuration.redo_log_settings.max_entries_per_file = 5;
  restart();
  subscribe(a, QoS::persistent);
  publish_until(3);
  EXPECT_EQ(drain(a), range(1, 3));
  subscribe(b, QoS::persistent);
  EXPECT_THAT(received(b), ElementsAre(3));
  // a had acknowledged 3 before b joined, so the log must have kept it for b, who has not
  // acknowledged it.
  restart();
  subscribe(b, QoS::persistent);
  EXPECT_THAT(received(b), ElementsAre(3));
  expect_no_complaints();
}

TEST_F(Subscriptions, MovingUpFindsInTheLogWhatOthersAcknowledgedLongAgo) {
  configuration.redo_log_settings.max_entries_per_file = 4;
  configuration.qos_settings.default_queue_length = 100;
  restart();
  subscribe(b, QoS::durable);
  publish_until(2);
  EXPECT_EQ(received(b), range(1, 2));
  b->value_channel()->pause();
  subscribe(a, QoS::persistent);
  publish_until(20);
  // a starts at 3, not 2: 2 was published while nobody subscribed at the persistent level, so
  // there was no present value to give it.
  EXPECT_EQ(drain(a), range(3, 20));
  // Files that a has confirmed go as new ones start.
  publish_until(30);
  EXPECT_EQ(drain(a), range(21, 30));

  // b's queue holds 3 to 30, while 1 and 2 are sent but unacknowledged. Moving up has to bring all
  // 30 into the log's keeping, because the restart below wipes the memory queue.
  subscribe(b, QoS::persistent, 2);
  b->value_channel()->resume();
  EXPECT_EQ(received(b, 2), range(3, 30));
  restart();
  subscribe(b, QoS::persistent, 3);
  EXPECT_EQ(drain(b, 3), range(1, 30));
  expect_no_complaints();
}

TEST_F(Subscriptions, AcknowledgementsFromMemoryCountInTheLogAfterMovingUp) {
  subscribe(a, QoS::durable);
  publish_until(3);
  EXPECT_EQ(received(a), range(1, 3));
  subscribe(a, QoS::persistent, 2);
  // These receipts are for messages sent from memory, yet must advance a's place in the log, or 1
  // to 3 would come again under sid 3.
  a->acknowledge();
  in_actor();
  reconnect(a);
  subscribe(a, QoS::persistent, 3);
  EXPECT_THAT(received(a, 3), IsEmpty());
  publish_until(4);
  EXPECT_THAT(received(a, 3), ElementsAre(4));
}

TEST_F(Subscriptions, AnUnreadableLogStallsOnlyWhoNeedsItAndOnlyForNow) {
  subscribe(a, QoS::persistent);
  subscribe(b, QoS::persistent);
  reconnect(a);
  publish_until(3);
  fs::rename(folder / "1", "away");
  // A folder in place of the file makes reading it fail. a needs the log for what it missed; b is
  // up to date and can be served from memory.
  fs::create_directory(folder / "1");
  subscribe(a, QoS::persistent);
  publish_until(4);
  EXPECT_THAT(received(a), IsEmpty());
  EXPECT_EQ(received(b), range(1, 4));

  fs::remove(folder / "1");
  fs::rename("away", folder / "1");
  // The next value makes the actor try again. 4 is found too, although it was published while the
  // file had another name.
  publish_until(5);
  EXPECT_EQ(received(a), range(1, 5));
}

TEST_F(Subscriptions, AFullDiskRefusesNewSubscriptionsButStillDelivers) {
  subscribe(a, QoS::persistent);
  publish_until(1);
  {
    // No file can grow beyond 10 bytes within this block, so log writes fail as on a full disk.
    const ResourceLimit full(RLIMIT_FSIZE, 10);
    EXPECT_EQ(subscribe(b, QoS::persistent), redo_log_error::write_error);
    a->value_channel()->pause();
    publish_until(3);
    a->value_channel()->resume();
    EXPECT_EQ(drain(a), range(1, 3));
    EXPECT_THAT(received(b), IsEmpty());
  }
  // This subscriber joins after values that the log has never seen.
  EXPECT_FALSE(subscribe(b, QoS::persistent));
  // From here on just the log can say where b stands: it is owed 4 and nothing older.
  restart();
  publish_until(4);
  subscribe(b, QoS::persistent);
  EXPECT_THAT(received(b), ElementsAre(4));
}

TEST_F(Subscriptions, AnUnsubscribeThatCouldNotBeWrittenIsWrittenLater) {
  subscribe(a, QoS::persistent);
  subscribe(b, QoS::persistent);
  {
    const ResourceLimit full(RLIMIT_FSIZE, 10);
    unsubscribe(a);
  }
  // The write for this value must make up for the removal that failed above, or a would be back
  // after the restart.
  publish_until(1);
  restart();
  EXPECT_FALSE(actor->has_subscriber(a->get_link_path()));
  EXPECT_TRUE(actor->has_subscriber(b->get_link_path()));
}

TEST_F(Subscriptions, ALogThatCannotBeOpenedFailsTheSubscription) {
  configuration.redo_log_settings.automatic_recovery = false;
  fs::create_directory(folder);
  write_text(folder / "1", "QNRAREDO\t2\t1\t0\nbad\n");
  restart();
  EXPECT_TRUE(subscribe(a, QoS::persistent));
  EXPECT_FALSE(actor->has_subscribers());
  EXPECT_FALSE(subscribe(a, QoS::durable));
}

TEST_F(Subscriptions, NoValueIsLostWhileAnotherThreadPublishes) {
  constexpr std::uint64_t last = 5000;
  subscribe(a, QoS::persistent);
  const std::jthread publisher([&] {
    while (published < last) publish_until(published + 10);
  });
  std::uint64_t acknowledged = 0;
  for (std::uint32_t sid = 2; acknowledged < last; ++sid) {
    // Each number must be exactly one more than the last, so a gap fails as well as a repeat,
    // across reconnects too.
    for (const auto& row : a->await_values()) ASSERT_EQ(row.value.as_uint(), ++acknowledged);
    a->acknowledge();
    reconnect(a);
    subscribe(a, QoS::persistent, sid);
  }
}

/// Plays a subscriber at random and knows what it must be sent.
class RandomSubscriptions : public Subscriptions, public testing::WithParamInterface<std::tuple<QoS, int>> {
 protected:
  struct Model {
    Link& link;
    // Whether the actor still keeps a subscription, which can outlast a lost connection;
    // subscribed speaks of the present connection.
    bool known = false;
    bool subscribed = false;
    std::uint32_t sid = 0;
    std::uint64_t acknowledged = 0;
    std::uint64_t seen = 0;
    /// The last value of each unacknowledged message.
    std::deque<std::uint64_t> messages;

    // Unacknowledged values are due again: with 4 acknowledged and 9 seen, the next value expected
    // is 5.
    void lose_connection() {
      subscribed = false;
      seen = acknowledged;
      messages.clear();
    }
  };

  void join(Model& model) {
    // What is pending under the old sid has to be taken first, because received accepts a single
    // sid.
    if (model.subscribed) receive(model);
    // A new subscriber is sent the present value if there is one: with 7 published, seen becomes 6
    // and 7 is expected; otherwise seen is 7 and 8 comes next.
    if (!model.known) model.acknowledged = model.seen = published - has_present_value;
    model.known = model.subscribed = true;
    ASSERT_FALSE(subscribe(model.link, qos, ++model.sid));
  }

  void receive(Model& model) {
    const Numbers numbers = received(model.link, model.sid);
    if (numbers.empty()) return;
    ASSERT_TRUE(model.subscribed);
    ASSERT_EQ(numbers, range(model.seen + 1, model.seen + numbers.size()));
    // What one call receives counts as one message, which acknowledge(1) later confirms as a
    // whole.
    model.messages.push_back(model.seen = numbers.back());
  }

  void acknowledge(Model& model) {
    if (model.messages.empty()) return;
    model.link->acknowledge(1);
    model.acknowledged = model.messages.front();
    model.messages.pop_front();
    // Lets the actor handle the receipt before a later step can cut the connection.
    in_actor();
  }

  void leave(Model& model) {
    unsubscribe(model.link);
    reconnect(model.link);
    model.lose_connection();
    model.known = false;
    // Without a log subscriber there is no present value for the next one to start with.
    if (qos == QoS::persistent && !anybody_known()) has_present_value = false;
  }

  void step(Model& model) {
    // The bounds are cumulative: 25 in 100 steps publish, 3 of them with up to 299 extra values,
    // then 20 receive, 15 acknowledge, 15 join and so on. The last 3 restart at the persistent
    // level and do nothing at durable, whose queues would not survive.
    const auto dice = random() % 100;
    if (dice < 25) {
      publish_until(published + 1 + (dice < 3 ? random() % 300 : 0));
      has_present_value = qos != QoS::persistent || anybody_known();
    } else if (dice < 45) {
      receive(model);
    } else if (dice < 60) {
      acknowledge(model);
    } else if (dice < 75) {
      join(model);
    } else if (dice < 82) {
      model.link->value_channel()->pause();
    } else if (dice < 89) {
      model.link->value_channel()->resume();
    } else if (dice < 95) {
      reconnect(model.link);
      model.lose_connection();
    } else if (dice < 97) {
      leave(model);
    } else if (qos == QoS::persistent) {
      restart();
      has_present_value = false;
      for (Model& each : models) each.lose_connection();
    }
  }

  bool anybody_known() const { return models[0].known || models[1].known; }

  const QoS qos = std::get<0>(GetParam());
  std::mt19937 random{static_cast<unsigned>(std::get<1>(GetParam()))};
  Model models[2] = {{a}, {b}};
  bool has_present_value = false;
};

TEST_P(RandomSubscriptions, EveryValueAfterTheLastAcknowledgedOneArrivesInOrder) {
  // The queue must not drop anything the model expects. Of 1500 steps about 375 publish, some 45
  // of them with about 150 extra values, which makes roughly 7,000 values, far below this length.
  configuration.qos_settings.default_queue_length = 100'000;
  configuration.redo_log_settings.max_entries_per_file = 50;
  configuration.redo_log_settings.flush_after_write = std::get<1>(GetParam()) % 2 == 0;
  restart();
  // An ASSERT in a helper merely leaves that helper; this macro ends the test as well.
  for (int i = 0; i < 1500; ++i) ASSERT_NO_FATAL_FAILURE(step(models[random() % 2])) << "step " << i;

  for (Model& model : models) {
    // The channel may have been left paused. join takes what is pending and subscribes anew, after
    // which the rest must arrive up to published.
    model.link->value_channel()->resume();
    join(model);
    EXPECT_EQ(drain(model.link, model.sid), range(model.seen + 1, published));
  }
  expect_no_complaints();
}

// Lower levels lose values with the connection, so the promise is tested for these two, with 4
// seeds each: 8 runs.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomSubscriptions,
                         testing::Combine(testing::Values(QoS::durable, QoS::persistent), testing::Range(0, 4)));

}  // namespace
}  // namespace drovan::test
