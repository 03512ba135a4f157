#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/brief_mutex.h"

namespace boost::asio {
class io_context;
}

namespace drovan {

class Mailbox;

/// Gives the mailboxes that hold calls their turns on the threads of an I/O context.
///
/// Waking a thread costs as much as dozens of calls, and so does passing mailboxes between cores. A worker is
/// therefore woken only when none is serving. While one is, another stands by and joins in as soon as a mailbox has
/// waited for half a millisecond: load spreads over the cores, and an actor that blocks holds up nobody. The last
/// worker to run out of calls watches for new ones for about as long as waking it again would take, so that a value
/// that follows the one before at a short distance is not delayed by a wake-up. In a burst (a call every two
/// microseconds or more often) that worker sleeps instead of leaving, so that the senders need not wake it: for 50 µs,
/// then twice as long each time, up to 1.6 ms. A call that comes meanwhile waits for the end of that pause: the
/// worker that stands by does not join in during one.
class Scheduler {
 public:
  /// `context` is not used after `stop()`.
  Scheduler(boost::asio::io_context& context, std::size_t workers) : context_(context), workers_(workers) {}

  /// For a mailbox that was idle until now.
  void schedule(std::shared_ptr<Mailbox> mailbox);

  /// Whether no call runs or waits at this moment.
  bool is_idle();
  /// Network threads have claimed mailboxes, or handed them on.
  void count_network_turns(int change) { network_turns_.fetch_add(change, std::memory_order_acq_rel); }

  /// No further call starts, and mailboxes refuse new ones.
  void stop() { stopped_ = true; }
  bool is_stopped() const { return stopped_.load(std::memory_order_relaxed); }

  /// Calls `use` with the context unless the scheduler has stopped, and returns whether it did. The context may go
  /// soon after `drop_calls`, which waits for every `use` that has begun.
  template <class Use>
  bool with_context(Use&& use);

  /// Destroys the calls that never ran, and from then on those of every mailbox that a post makes busy again, on the
  /// posting thread. Requires that the workers have ended.
  void drop_calls();

 private:
  using Lock = std::unique_lock<BriefMutex>;

  void call_help(Lock& lock);
  void stand_by();
  void serve(Lock& lock);
  int run_turns(Lock& lock, int limit);
  std::optional<std::chrono::nanoseconds> await_calls(Lock& lock);
  void note_pause(std::chrono::nanoseconds pause);
  bool let_calls_gather(Lock& lock, int calls);

  boost::asio::io_context& context_;
  const std::size_t workers_;
  std::atomic<bool> stopped_ = false;
  alignas(64) std::atomic<int> network_turns_ = 0;  // mailboxes that network threads have; apart from `stopped_`
  alignas(64) std::atomic<int> context_users_ = 0;  // in `with_context`

  alignas(64) BriefMutex mutex_;  // kept off the cache line that every post reads
  std::deque<std::shared_ptr<Mailbox>> waiting_;
  std::atomic<std::uint64_t> scheduled_ = 0;  // mailboxes queued so far, read without the lock by `await_calls`
  bool awaiting_ = false;
  std::optional<std::chrono::steady_clock::time_point> idle_since_;  // since the last worker ran out of calls
  std::chrono::nanoseconds typical_pause_{0};                        // between the calls of the latest visits
  std::uint64_t turns_ = 0;                                          // begun so far
  std::size_t serving_ = 0;                                          // workers that serve, or are on their way
  bool standing_by_ = false;
  std::chrono::microseconds gathering_{0};  // the length of the latest pause in a burst
  bool is_gathering_ = false;
  bool calls_dropped_ = false;
};

template <class Use>
bool Scheduler::with_context(Use&& use) {
  // Both sequentially consistent: either `drop_calls` sees this use, or this use sees the stop that came before.
  context_users_.fetch_add(1, std::memory_order_seq_cst);
  struct Leave {
    std::atomic<int>& users;
    ~Leave() { users.fetch_sub(1, std::memory_order_release); }
  } const leave{context_users_};
  if (stopped_.load(std::memory_order_seq_cst)) return false;
  use(context_);
  return true;
}

}  // namespace drovan
