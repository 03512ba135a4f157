#include "core/mailbox.h"

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gmock/gmock.h>

#include "core/brief_mutex.h"
#include "core/file_utils.h"
#include "core/network_thread.h"
#include "core/system.h"
#include "core/timed_task.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan {
namespace {

using test::configuration_with;
using test::TestSystem;

/// Where and in which order the calls of a test ran, and whether two of one mailbox ever overlapped.
class Journal {
 public:
  /// A call that notes `number` and whether it ran on `network`.
  std::function<void()> entry(int number) {
    return [this, number] {
      const std::lock_guard lock(mutex_);
      entries_.push_back({number, std::this_thread::get_id() == network_});
    };
  }

  void set_network_thread() { network_ = std::this_thread::get_id(); }
  std::size_t size() {
    const std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::vector<int> numbers() {
    const std::lock_guard lock(mutex_);
    std::vector<int> numbers;
    for (const auto& [number, on_network] : entries_) numbers.push_back(number);
    return numbers;
  }
  int on_network() {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count_if(entries_, [](const auto& entry) { return entry.second; }));
  }
  bool ran_on_network(int number) {
    const std::lock_guard lock(mutex_);
    return std::ranges::find(entries_, std::pair(number, true)) != entries_.end();
  }

 private:
  std::mutex mutex_;
  std::thread::id network_;
  std::vector<std::pair<int, bool>> entries_;
};

/// Runs `function` on one of the System's network threads, in a `NetworkThreadCalls`, and waits until it has returned.
void on_network_thread(ISystem& system, Journal& journal, const std::function<void()>& function) {
  std::promise<void> done;
  boost::asio::post(system.get_io_network_context(), [&] {
    journal.set_network_thread();
    {
      const Mailbox::NetworkThreadCalls turns("a test");
      function();
    }
    done.set_value();
  });
  done.get_future().get();
}

TEST(NetworkThreadCalls, RunBriefCallsThatTheThreadSetsOffAndLeaveTheRestToWorkers) {
  struct Case {
    const char* name;
    bool brief;
    bool on_workers;
    bool busy;  // the mailbox has a call already
    bool expected_on_network;
  };
  const Case cases[] = {
      {"brief", true, false, false, true},
      {"ordinary", false, false, false, false},
      {"kept on workers", true, true, false, false},
      {"not idle", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    TestSystem system(configuration_with(2));
    const auto mailbox = system->make_mailbox();
    Mailbox::WorkerOnly hold;
    if (c.on_workers) hold = mailbox->keep_on_workers();
    std::promise<void> release;
    if (c.busy) mailbox->post([blocked = release.get_future().share()] { blocked.wait(); });
    on_network_thread(*system, journal, [&] {
      if (c.brief) {
        mailbox->post_nonblocking(journal.entry(1));
      } else {
        mailbox->post(journal.entry(1));
      }
    });
    release.set_value();
    test::run_in(*mailbox);
    EXPECT_EQ(journal.numbers(), std::vector{1});
    EXPECT_EQ(journal.ran_on_network(1), c.expected_on_network);
  }
}

// A brief call passes work on to other mailboxes, and its own mailbox gets an ordinary call in the middle: each
// mailbox keeps its order, the ordinary call and what follows it go to a worker, and nothing is lost.
TEST(NetworkThreadCalls, KeepEachMailboxsOrderAndHandItOverAtTheFirstOrdinaryCall) {
  Journal journal;
  TestSystem system(configuration_with(2));
  const auto first = system->make_mailbox();
  const auto second = system->make_mailbox();
  on_network_thread(*system, journal, [&] {
    first->post_nonblocking([&] {
      journal.entry(1)();
      second->post_nonblocking(journal.entry(10));
      second->post_nonblocking(journal.entry(11));
      first->post(journal.entry(2));
      first->post_nonblocking(journal.entry(3));
    });
  });
  test::run_in(*first);
  test::run_in(*second);
  const std::vector<int> numbers = journal.numbers();
  const auto position = [&](int number) { return std::ranges::find(numbers, number) - numbers.begin(); };
  ASSERT_EQ(numbers.size(), 5U);
  EXPECT_LT(position(1), position(2));
  EXPECT_LT(position(2), position(3));
  EXPECT_LT(position(10), position(11));
  EXPECT_TRUE(journal.ran_on_network(1));
  EXPECT_TRUE(journal.ran_on_network(10) && journal.ran_on_network(11));
  EXPECT_FALSE(journal.ran_on_network(2) || journal.ran_on_network(3));
}

// A frame's call hands a value to a subscriber's mailbox, whose call then writes it, and acknowledges the frame in its
// own mailbox: the value is written first, so that its peer is not kept waiting behind the acknowledgement.
TEST(NetworkThreadCalls, RunWhatACallPassesOnBeforeItsOwnMailboxGoesOn) {
  Journal journal;
  TestSystem system(configuration_with(2));
  const auto publisher = system->make_mailbox();
  const auto subscriber = system->make_mailbox();
  on_network_thread(*system, journal, [&] {
    publisher->post_nonblocking([&] {
      journal.entry(1)();
      subscriber->post_nonblocking([&] {
        journal.entry(10)();
        subscriber->post_nonblocking(journal.entry(11));
      });
      publisher->post_nonblocking(journal.entry(2));
    });
  });
  test::run_in(*publisher);
  test::run_in(*subscriber);
  EXPECT_EQ(journal.numbers(), (std::vector{1, 10, 11, 2}));
  EXPECT_EQ(journal.on_network(), 4);
}

// A call that sets off the next without end must not keep the network thread from its sockets.
TEST(NetworkThreadCalls, RunABoundedNumberOfCallsAndPassTheRestOn) {
  constexpr int calls = 1000;
  Journal journal;
  TestSystem system(configuration_with(2));
  const auto mailbox = system->make_mailbox();
  std::function<void(int)> chain = [&](int number) {
    journal.entry(number)();
    if (number + 1 < calls) mailbox->post_nonblocking([&, number] { chain(number + 1); });
  };
  on_network_thread(*system, journal, [&] { mailbox->post_nonblocking([&] { chain(0); }); });
  EXPECT_TRUE(test::eventually([&] { return journal.size() == calls; }));
  std::vector<int> expected(calls);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(journal.numbers(), expected);
  EXPECT_EQ(journal.on_network(), Mailbox::NetworkThreadCalls::max_calls);
}

// Workers and a network thread take the same mailbox from each other all the time.
TEST(NetworkThreadCalls, NeverOverlapAWorkersTurnAndKeepEverySendersOrder) {
  constexpr int calls = 20'000;
  TestSystem system(configuration_with(4));
  const auto mailbox = system->make_mailbox();
  std::atomic<bool> inside = false;
  std::atomic<int> overlaps = 0;
  std::array<int, 3> next{};
  int out_of_order = 0;
  const auto count = [&](std::size_t sender, int number) {
    if (inside.exchange(true)) ++overlaps;
    if (next.at(sender)++ != number) ++out_of_order;
    inside = false;
  };
  Journal journal;
  {
    std::vector<std::jthread> senders;
    for (std::size_t sender = 0; sender < 2; ++sender) {
      senders.emplace_back([&, sender] {
        for (int i = 0; i < calls; ++i) mailbox->post([&, sender, i] { count(sender, i); });
      });
    }
    for (int i = 0; i < calls; i += 10) {
      on_network_thread(*system, journal, [&, i] {
        for (int j = i; j < i + 10; ++j) mailbox->post_nonblocking([&, j] { count(2, j); });
      });
    }
  }
  test::run_in(*mailbox);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(out_of_order, 0);
  for (const int received : next) EXPECT_EQ(received, calls);
}

// A network thread that waits holds up every socket that it serves, and a thread that waits under a brief lock may wait
// for what needs that lock. Where the build checks, whatever may wait aborts when such a thread reaches it, however the
// thread came to run it, and names itself.
TEST(NetworkThreadsDeathTest, AbortWhenTheyReachWhatMayWait) {
#ifndef SYLVAN_CHECKS_THREADS
  GTEST_SKIP() << "this build does not check";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Run = std::function<void(ISystem&, const std::function<void()>&)>;
  const Run brief_call = [](ISystem& system, const std::function<void()>& function) {
    const auto mailbox = system.make_mailbox();
    Journal journal;
    on_network_thread(system, journal, [&] { mailbox->post_nonblocking(function); });
  };
  const Run handler = [](ISystem& system, const std::function<void()>& function) {
    std::promise<void> done;
    boost::asio::post(system.get_io_network_context(), [&] {
      function();
      done.set_value();
    });
    done.get_future().get();
  };
  const Run worker_call = [](ISystem& system, const std::function<void()>& function) {
    const auto mailbox = system.make_mailbox();
    mailbox->post(function);
    test::run_in(*mailbox);
  };
  const Run after_a_turn = [](ISystem&, const std::function<void()>& function) {
    { const Mailbox::NetworkThreadCalls turns("a test"); }
    function();
  };
  const test::TempDir dir;
  const std::function<void()> write = [&] { (void)file_utils::write_file_sync(dir / "file", "x", {}); };
  const std::function<void()> make_folder = [&] {
    std::error_code ignored;
    file_utils::create_directory(dir / "folder", {}, ignored);
  };
  // What a timed task holds may be the very lock held: a cancel that could wait for the task is refused whether or not
  // the task runs at that moment.
  const Run under_a_brief_lock = [](ISystem&, const std::function<void()>& function) {
    BriefMutex mutex;
    const std::lock_guard lock(mutex);
    function();
  };
  boost::asio::io_context timers;
  const std::function<void()> cancel_a_task = [&] { TimedTask::start(timers, std::chrono::hours(1), [] {}).cancel(); };
  const std::function<void()> abandon_a_task = [&] {
    TimedTask::start(timers, std::chrono::hours(1), [] {}).abandon();
  };
  // An owner gives a handle a new task only through `replace`, which never waits; an assignment might.
  const std::function<void()> assign_over_a_task = [&] {
    TimedTask handle = TimedTask::start(timers, std::chrono::hours(1), [] {});
    handle = TimedTask::start(timers, std::chrono::hours(1), [] {});
  };
  const std::function<void()> replace_a_task = [&] {
    TimedTask handle = TimedTask::start(timers, std::chrono::hours(1), [] {});
    handle.replace(TimedTask::start(timers, std::chrono::hours(1), [] {}));
    handle.abandon();
  };
  const std::function<void()> assign_over_an_empty_handle = [&] {
    TimedTask handle;
    handle = TimedTask::start(timers, std::chrono::hours(1), [] {});
    handle.abandon();
  };
  struct Case {
    const char* where;
    const Run& run;
    const std::function<void()>& function;
    const char* refusal;  // none where it runs
  };
  const Case cases[] = {
      {"a brief call of a network turn", brief_call, write, "file_utils::write_file_sync on a network thread"},
      {"a handler of a network thread", handler, make_folder, "file_utils::create_directory on a network thread"},
      {"a call on a worker", worker_call, write, nullptr},
      {"the thread of a turn that has ended", after_a_turn, write, nullptr},
      {"a brief lock", under_a_brief_lock, write, "file_utils::write_file_sync with a brief lock held"},
      {"a cancel under a brief lock", under_a_brief_lock, cancel_a_task,
       "Waiting for a timed task with a brief lock held"},
      {"a cancel on a network thread", handler, cancel_a_task, "Waiting for a timed task on a network thread"},
      {"a cancel on a worker", worker_call, cancel_a_task, nullptr},
      {"a task abandoned under a brief lock", under_a_brief_lock, abandon_a_task, nullptr},
      {"an assignment over a waiting task on a worker", worker_call, assign_over_a_task,
       "Assigning over a timed task that may run"},
      {"a task replaced on a network thread", handler, replace_a_task, nullptr},
      {"an assignment to an empty handle on a network thread", handler, assign_over_an_empty_handle, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const auto run = [&] {
      test::TestSystem system;
      c.run(*system, c.function);
      std::exit(0);
    };
    if (c.refusal) {
      EXPECT_EXIT(run(), testing::KilledBySignal(SIGABRT), c.refusal);
    } else {
      EXPECT_EXIT(run(), testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("network thread")));
    }
  }
#endif
}

// One slow call holds up all the sockets of its thread. Its turn is reported with what ran, and the stalls that follow
// soon after are counted for the next report rather than each written.
TEST(NetworkThreadCalls, ReportATurnThatTakesTooLongWithWhatRanOnceInAWhile) {
  Mailbox::NetworkThreadCalls::forget_stalls();  // those of earlier tests
  Journal journal;
  TestSystem system(configuration_with(2));
  const auto mailbox = system->make_mailbox();
  const test::LogCapture log;
  const auto slow = [] { std::this_thread::sleep_for(2 * Mailbox::NetworkThreadCalls::stall); };
  on_network_thread(*system, journal, [&] {
    mailbox->post_nonblocking(slow);
    mailbox->post_nonblocking(journal.entry(1));
  });
  on_network_thread(*system, journal, [&] { mailbox->post_nonblocking(slow); });
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_THAT(lines[0], testing::MatchesRegex("WARNING.3076.: A network thread was held up, and with it every socket "
                                              "that it serves, [0-9]+ ms, a test, 2 calls, .*TestBody.*lambda.*, "
                                              "std::function<void \\(\\)>, 1 since the last report"));
}

}  // namespace
}  // namespace drovan
