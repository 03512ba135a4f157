/*
 * Exercises System with real worker and network threads: calls to actors through their mailboxes,
 * timed tasks, leases of network contexts, and teardown. Most tests post work from one thread and
 * wait for it with `eventually`, a promise or a last call in the same mailbox before they read the
 * results. Ownership is checked with shared or weak pointers captured in the posted functions,
 * whose counts show whether a dropped call was also destroyed. Several tests rely on the order in
 * which their locals are declared, since tasks refer to them.
 */
#include "core/system.h"

#include <array>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/brief_mutex.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan {
namespace {

using namespace std::chrono_literals;
using test::configuration_with;
using test::TestSystem;

// An actor that records what reaches it. Its fields are plain, without atomics or locks, because
// its mailbox runs one call at a time; a test reads them only after the mailbox has caught up.
class Probe : public Actor {
 public:
  Probe(ISystem& system, NodePath path) : Actor(system), path_(std::move(path)) {}
  const NodePath& get_path() const override { return path_; }

  void run(const Done& function) { function(); }
  // Each sender numbers its calls from zero, and its slot in `next` holds the number due. `at`
  // throws for a sender beyond the eight slots.
  void count(std::size_t sender, int number) {
    if (next.at(sender)++ != number) ++out_of_order;
  }
  // The move-only argument shows that a posted call can own what it is given and hand it over when
  // it runs.
  void keep(std::string text, std::unique_ptr<int> number) { kept = text + std::to_string(*number); }

  std::array<int, 8> next{};
  int out_of_order = 0;
  std::string kept;

 private:
  NodePath path_;
};

// Never added to a system; it only supplies a method of the wrong actor type.
struct Stranger : Actor {
  void call(Callback callback) { callback({}); }
};

// The probe is returned even if the path was already taken, in which case the system keeps the
// earlier actor.
std::shared_ptr<Probe> add_probe(ISystem& system, const NodePath& path) {
  auto probe = std::make_shared<Probe>(system, path);
  system.add_actor({probe});
  return probe;
}

TEST(System, RefusesAConfigurationItCannotRunWith) {
  // Both settings are bad here, and the worker count is the one reported.
  EXPECT_ERROR(System({}, configuration_with(0)), broker_error::invalid_worker_count);
  EXPECT_ERROR(System({}, configuration_with(1)), broker_error::empty_init_system_function);
  EXPECT_ERROR(TestSystem()->get_ssl_server_context(), broker_error::internal_error);
}

TEST(System, RunsEachSendersCallsInOrderAndOneAtATime) {
  constexpr int calls = 100'000;
  TestSystem system(configuration_with(4));
  const auto probe = add_probe(*system, "/a");
  {
    // The threads are joined at the end of this block, so every call has been posted before the
    // mailbox is waited for.
    std::vector<std::jthread> senders;
    for (std::size_t sender = 0; sender < probe->next.size(); ++sender) {
      senders.emplace_back([&, sender] {
        for (int i = 0; i < calls; ++i) system->call_actor(probe->get_path(), &Probe::count, sender, i);
      });
    }
  }
  // The mailbox keeps its order, so once this has run there, all the calls posted before it have
  // run too.
  test::run_in(*probe->mailbox());
  EXPECT_EQ(probe->out_of_order, 0);
  for (const int received : probe->next) EXPECT_EQ(received, calls);
}

TEST(System, ABlockedActorDelaysNoOther) {
  constexpr int others = 500;
  std::atomic<int> served = 0;
  std::promise<bool> all_served;
  TestSystem system(configuration_with(2));
  add_probe(*system, "/blocked");
  // This call holds one of the two workers until 500 fresh mailboxes have been served. It posts
  // them from that very worker, so the other has to pick up work that a blocked thread has queued.
  system->call_actor("/blocked", &Probe::run, [&] {
    for (int i = 0; i < others; ++i) system->make_mailbox()->post([&] { ++served; });
    all_served.set_value(test::eventually([&] { return served == others; }));
  });
  EXPECT_TRUE(all_served.get_future().get());
}

TEST(System, OneWorkerOutlivesExceptionsAndABusyActor) {
  const test::LogCapture log;
  std::atomic<bool> timer_ran = false;
  Done spin;
  TestSystem system(configuration_with(1));
  const auto probe = add_probe(*system, "/a");
  // Each run posts the next, so the probe's mailbox does not run dry. The timer gets its turn on
  // the only worker only if a busy mailbox gives way.
  spin = [&] { post_call(probe, &Probe::run, spin); };

  system->call_actor("/a", &Probe::run, [] { throw std::runtime_error("from a call"); });
  system->schedule_task([] { throw std::runtime_error("from a task"); });
  spin();
  system->schedule_timed_task(5ms, [&] { timer_ran = true; });

  EXPECT_TRUE(test::eventually([&] { return timer_ran.load(); }));
  test::run_in(*system->make_mailbox());
  EXPECT_TRUE(log.contains("ERROR(9018): Internal error, from a call"));
  EXPECT_TRUE(log.contains("from a task"));
  // Stopping and joining end the endless reposting, which would otherwise go on using `spin` and
  // `probe`.
  system->stop();
  system->join();
}

TEST(System, TypedCallsOwnTheirArgumentsAndCheckTheActor) {
  const test::LogCapture log;
  TestSystem system;
  const auto probe = add_probe(*system, "/a");

  std::string text = "copied";
  EXPECT_TRUE(system->call_actor("/a", &Probe::keep, text, std::make_unique<int>(7)));
  // True means only that the path has an actor. The wrong type is found afterwards and logged, and
  // the callback is not run. The path below has a trailing slash, matches no actor and is refused
  // at once.
  EXPECT_TRUE(system->call_actor("/a", &Stranger::call, [](auto) { ADD_FAILURE(); }));
  EXPECT_FALSE(system->call_actor("/a/", &Probe::run, [] { ADD_FAILURE(); }));
  system->remove_actor("/a");
  EXPECT_FALSE(system->call_actor("/a", [](const auto&) { ADD_FAILURE(); }));

  // The probe is no longer registered, but its mailbox still runs the calls that were accepted
  // before the removal.
  test::run_in(*probe->mailbox());
  EXPECT_EQ(text, "copied");
  EXPECT_EQ(probe->kept, "copied7");
  EXPECT_TRUE(log.contains("(3010): Incorrect actor type, /a"));
}

TEST(System, KeepsTheFirstActorOfAPathAndFindsTheNearest) {
  const test::LogCapture log;
  TestSystem system;
  EXPECT_EQ(system->get_nearest_actor("/a"), nullptr);
  const auto root = add_probe(*system, "/");
  const auto deep = add_probe(*system, "/a/b");
  // The path is taken, so this probe is turned away and `deep` stays. Removing "/a", which has no
  // actor, must leave "/a/b" alone; both events are logged.
  add_probe(*system, "/a/b");
  system->remove_actor("/a");
  EXPECT_TRUE(log.contains("(3053)"));
  EXPECT_TRUE(log.contains("(3009)"));

  std::string long_path = "/a/b";
  while (long_path.size() < (1 << 20)) long_path += "/x";
  // The search climbs by whole segments: "/a/bc" goes to the root, not to "/a/b". A path without a
  // leading slash finds nothing, although there is a root actor. The path of a megabyte makes the
  // climb very long.
  const std::pair<std::string, std::shared_ptr<Actor>> cases[] = {{"/a/b", deep},   {"/a/b/", deep}, {long_path, deep},
                                                                  {"/a/bc", root},  {"/a", root},    {"//", root},
                                                                  {"a/b", nullptr}, {"", nullptr}};
  for (const auto& [path, nearest] : cases) EXPECT_EQ(system->get_nearest_actor(path), nearest) << path.substr(0, 20);
}

// A few links share a network thread, so that a message between them wakes no other; many spread over all threads.
TEST(System, FillsOneNetworkThreadWithConnectionsBeforeTheNext) {
  constexpr std::size_t per_thread = ISystem::connections_per_network_thread;
  // Takes more leases than the threads' shares add up to, so that every thread is used, and counts
  // the distinct contexts. The results below fit one network thread for every four workers begun,
  // up to four: 5 workers give 2, and 64 still give 4.
  const auto threads_of = [](std::uint32_t workers) {
    TestSystem system(configuration_with(workers));
    std::vector<NetworkLease> leases;
    std::set<boost::asio::io_context*> contexts;
    for (std::size_t lease = 0; lease < 8 * per_thread; ++lease) {
      leases.push_back(system->lease_network_context());
      contexts.insert(&leases.back().context());
    }
    return contexts.size();
  };
  EXPECT_EQ(threads_of(1), 1);
  EXPECT_EQ(threads_of(4), 1);
  EXPECT_EQ(threads_of(5), 2);
  EXPECT_EQ(threads_of(16), 4);
  EXPECT_EQ(threads_of(64), 4);

  TestSystem system(configuration_with(16));
  std::vector<NetworkLease> first;
  for (std::size_t lease = 0; lease < per_thread; ++lease) first.push_back(system->lease_network_context());
  for (const NetworkLease& lease : first) EXPECT_EQ(&lease.context(), &system->get_io_network_context());
  const NetworkLease next = system->lease_network_context();
  EXPECT_NE(&next.context(), &first[0].context());

  // A connection that ends makes room on its thread for the next; a lease that moves keeps its place.
  NetworkLease moved = std::move(first.back());
  // This destroys only the emptied lease, as its place went to `moved`, so the thread is still
  // full. The second `pop_back` ends a real lease and frees one place. The temporary leases in the
  // checks are given back at the end of their statements.
  first.pop_back();
  EXPECT_NE(&system->lease_network_context().context(), &first[0].context());
  first.pop_back();
  EXPECT_EQ(&system->lease_network_context().context(), &first[0].context());

  // Once every thread serves its share, the one that serves fewest takes the next.
  std::vector<NetworkLease> rest;
  // The first thread has one place free and the second serves one connection, so 1 + (`per_thread`
  // - 1) + 2 * `per_thread` leases fill all four exactly. On equal load the first thread is
  // chosen, then the second.
  for (std::size_t lease = 0; lease < 3 * per_thread; ++lease) rest.push_back(system->lease_network_context());
  const NetworkLease over = system->lease_network_context();
  EXPECT_EQ(&over.context(), &first[0].context());
  EXPECT_EQ(&system->lease_network_context().context(), &next.context());
}

TEST(System, StopEndsRunAndDestructionReleasesWhatNeverRan) {
  // Captured by each function that must not run; a count of one at the end proves that all of them
  // were destroyed.
  const auto witness = std::make_shared<int>();
  std::shared_ptr<Mailbox> survivor;
  {
    System system([](ISystem& self) { return std::make_shared<Probe>(self, "/"); }, configuration_with(1));
    survivor = system.make_mailbox();

    // Each context holds a handler that owns an object of the other.
    const auto timer = std::make_shared<boost::asio::steady_timer>(system.get_io_context(), 1h);
    const auto acceptor = std::make_shared<boost::asio::ip::tcp::acceptor>(
        system.get_io_network_context(), boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    // The handlers own each other's object, so neither context can simply be destroyed with its
    // handlers first: the other's object would outlive the context it belongs to.
    timer->async_wait([acceptor, witness](auto) {});
    acceptor->async_accept([timer, witness](auto, auto) {});

    system.call_actor("/", &Probe::run, [&] { system.stop(); });
    // Queued behind the call that stops the system, so it must be dropped without running, and its
    // witness released.
    system.call_actor("/", &Probe::run, [witness] { ADD_FAILURE(); });
    system.run();
    EXPECT_FALSE(system.call_actor("/", &Probe::run, [] {}));
    EXPECT_EQ(system.get_actor("/"), nullptr);
  }
  // A mailbox may outlive its System; it then refuses the call and destroys the function.
  EXPECT_FALSE(survivor->post([witness] {}));
  EXPECT_EQ(witness.use_count(), 1);
}

// Threads of no System post to its mailboxes while it is torn down, each until it is refused. A post that has
// found the System running may end the idleness of a mailbox after the calls that never ran were dropped: its call
// too runs or is destroyed, and once the posters let go nothing is left, of the mailboxes or of their calls.
TEST(System, APostThatRacesTheTeardownRunsOrIsDestroyed) {
  constexpr int posters = 3;
  constexpr int mailboxes = 8;
  // Ends the test after two seconds on a slow machine, however many rounds have been run.
  const auto end = std::chrono::steady_clock::now() + 2s;
  for (int round = 0; round < 2'000 && std::chrono::steady_clock::now() < end; ++round) {
    const auto witness = std::make_shared<int>();
    std::vector<std::weak_ptr<Mailbox>> watched;
    {
      // Declared outside the system's block, so the system is torn down while the posters still
      // run. They are joined afterwards, which works because a refused post ends their loop.
      std::vector<std::jthread> threads;
      {
        TestSystem system(configuration_with(2));
        std::vector<std::shared_ptr<Mailbox>> targets;
        for (int mailbox = 0; mailbox < mailboxes; ++mailbox) targets.push_back(system->make_mailbox());
        watched.assign(targets.begin(), targets.end());
        std::atomic<int> started = 0;
        for (int poster = 0; poster < posters; ++poster) {
          // The targets are copied, so each poster keeps the mailboxes alive by itself. `started`
          // is taken by reference and dies before the threads do, which is fine because the wait
          // below lasts until each has touched it for the last time.
          threads.emplace_back([&started, targets, witness, poster] {
            ++started;
            for (std::size_t post = poster;; ++post) {
              if (!targets[post % targets.size()]->post([witness] {})) break;
            }
          });
        }
        while (started != posters) std::this_thread::yield();
      }
    }
    ASSERT_EQ(witness.use_count(), 1) << "round " << round;
    for (const auto& mailbox : watched) ASSERT_TRUE(mailbox.expired()) << "round " << round;
  }
}

TEST(TimedTask, RunsInItsTimeWhetherOrNotItsHandleLives) {
  TestSystem system;
  std::atomic<int> ran = 0;
  TimedTask kept = system->start_timed_task(1ms, [&] { ++ran; });
  EXPECT_TRUE(kept.is_pending());
  system->start_timed_task(1ms, [&] { ++ran; }).detach();
  system->schedule_timed_task(1ms, [&] { ++ran; });
  ASSERT_TRUE(test::eventually([&] { return ran == 3; }));
  EXPECT_FALSE(kept.is_pending());
  // Cancelling a task that has already run is allowed and does nothing.
  kept.cancel();
}

// Each way of letting go drops the task at once, with what it holds, and it never runs.
TEST(TimedTask, LettingGoOfTheHandleDropsTheTaskAtOnce) {
  using LetGo = std::function<void(TimedTask&)>;
  const std::vector<std::pair<const char*, LetGo>> ways{
      {"cancel", [](TimedTask& handle) { handle.cancel(); }},
      {"destroy", [](TimedTask& handle) { std::optional(std::move(handle)).reset(); }},
      {"replace", [](TimedTask& handle) { handle.replace(TimedTask()); }},
  };
  TestSystem system;
  for (const auto& [name, let_go] : ways) {
    SCOPED_TRACE(name);
    auto held = std::make_shared<int>();
    const std::weak_ptr<int> watched = held;
    std::atomic<bool> ran = false;
    // The task becomes the sole owner of `held`, so `watched` expires at the moment the task is
    // destroyed, well before its time.
    TimedTask handle = system->start_timed_task(50ms, [&ran, held = std::move(held)] { ran = true; });
    let_go(handle);
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(handle.is_pending());

    // A later task shows that the time of the first has passed.
    std::atomic<bool> later = false;
    system->schedule_timed_task(100ms, [&] { later = true; });
    ASSERT_TRUE(test::eventually([&] { return later.load(); }));
    EXPECT_FALSE(ran);
  }
}

// However close to its time another thread cancels a task, once `cancel` returns the task is not running and never
// starts.
TEST(TimedTask, ACancelFromAnotherThreadReturnsOnlyOnceNothingOfTheTaskRuns) {
  TestSystem system;
  std::atomic<int> inside = 0;
  std::atomic<int> ran = 0;
  for (int attempt = 0; attempt < 400; ++attempt) {
    TimedTask handle = system->start_timed_task(1ms, [&] {
      ++inside;
      // Keeps the task running for a while, so that some of the cancels land in the middle of it.
      for (int spin = 0; spin < 20'000; ++spin) relax_while_waiting();
      ++ran;
      --inside;
    });
    // Moves the cancel across the moment the task is due: attempt 0 cancels after 1 ms, attempt
    // 150 after 1.15 ms, and the cycle repeats every 200 attempts.
    const auto due = std::chrono::steady_clock::now() + 1ms + std::chrono::microseconds(attempt % 200);
    while (std::chrono::steady_clock::now() < due) relax_while_waiting();
    handle.cancel();
    ASSERT_EQ(inside, 0) << attempt;
    // The task may or may not have run by now. What counts is that the number no longer changes,
    // even after a later task has had its turn.
    const int seen = ran;
    std::atomic<bool> later = false;
    system->schedule_timed_task(2ms, [&] { later = true; });
    ASSERT_TRUE(test::eventually([&] { return later.load(); }));
    ASSERT_EQ(ran, seen) << attempt;
  }
}

// An owner that re-arms from its own task, or from what the task has just set off, replaces a handle whose task may
// not have returned yet. That old run ends by itself, and nothing waits for it, not even a network thread.
TEST(TimedTask, AReplacedTaskThatRunsEndsByItselfWhileTheNewOneWaits) {
  TestSystem system;
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> left = false;
  // The future is shared so that the lambda stays copyable, as a plain future would make it
  // move-only.
  TimedTask handle = system->start_timed_task(0ms, [&, released = release.get_future().share()] {
    entered.set_value();
    released.wait();
    left = true;
  });
  entered.get_future().wait();
  std::promise<void> replaced;
  std::atomic<int> later = 0;
  boost::asio::post(system->get_io_network_context(), [&] {
    handle.replace(system->start_timed_task(1ms, [&] { ++later; }));
    replaced.set_value();
  });
  // Had the replace waited for the old run, it would return only once that has been released.
  const bool returned_first = replaced.get_future().wait_for(test::patience / 4) == std::future_status::ready;
  const bool still_running = !left;
  // Both results are taken before the release but checked after it, so a failed check cannot leave
  // the old task waiting.
  release.set_value();
  ASSERT_TRUE(test::eventually([&] { return left && later == 1; }));
  EXPECT_TRUE(returned_first && still_running);
  EXPECT_FALSE(handle.is_pending());
}

TEST(TimedTask, AStoppedSystemHandsOutNothing) {
  TestSystem system;
  system->stop();
  const auto held = std::make_shared<int>();
  const TimedTask handle = system->start_timed_task(1ms, [held] {});
  EXPECT_FALSE(handle.is_pending());
  // The refused task was destroyed at once, which leaves only the local reference.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(Countdown, CallsOnceAfterTheLastCallOrAtOnceForNone) {
  int finished = 0;
  // With nothing to wait for, the function is called during construction.
  const Countdown none(0, [&] { ++finished; });
  EXPECT_EQ(finished, 1);
  const Countdown two(2, [&] { ++finished; });
  // Copies share one count: the copy uses up the first of the two calls and the original the
  // second.
  const Callback copy = two;
  copy({});
  EXPECT_EQ(finished, 1);
  two();
  EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace drovan
