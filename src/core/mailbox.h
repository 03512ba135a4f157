#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/network_thread.h"

namespace drovan {

class Scheduler;

/// A queue of calls that the worker threads run one at a time, in the order in which they were posted.
///
/// Any thread may post. An exception that leaves a call is logged, and the next call runs.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  class NetworkThreadCalls;
  class WorkerOnly;

  explicit Mailbox(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  /// Queues `function`, which may be move-only; it never runs inside this call. Once the System has stopped, drops
  /// it and returns false.
  template <class Function>
  bool post(Function&& function) {
    return push(std::make_unique<CallOf<std::decay_t<Function>>>(std::forward<Function>(function), false));
  }
  /// The same for a call that never waits: no disk, no process, no lock that is held across I/O, no user's callback
  /// that might. A network thread may run it, if it has set it off (see `NetworkThreadCalls`).
  template <class Function>
  bool post_nonblocking(Function&& function) {
    return push(std::make_unique<CallOf<std::decay_t<Function>>>(std::forward<Function>(function), true));
  }

  /// While one lives, the mailbox holds something that may wait, and so its calls run only on workers.
  [[nodiscard]] WorkerOnly keep_on_workers();

 private:
  friend Scheduler;

  struct Call {
    virtual ~Call() = default;
    virtual void run() {}
    /// What the call is, for a report of a stall.
    virtual const std::type_info& type() const { return typeid(Call); }
    Call* next = nullptr;
    bool nonblocking = false;
  };

  template <class Function>
  struct CallOf final : Call {
    CallOf(Function function, bool is_nonblocking) : function(std::move(function)) { nonblocking = is_nonblocking; }
    void run() override { function(); }
    const std::type_info& type() const override { return typeid(Function); }
    Function function;
  };

  bool push(std::unique_ptr<Call> call);
  /// Runs some of the calls that are there now, and returns how many. Calls posted meanwhile wait for the next turn.
  int run_turn();
  /// Runs nonblocking calls while they come first, at most `limit`, and returns how many.
  int run_nonblocking_calls(int limit, NetworkThreadCalls& turns);
  /// False when calls are left. Otherwise the mailbox is idle, and another worker may have it from then on.
  bool try_rest();
  void drop_calls();
  void collect();
  std::unique_ptr<Call> pop() { return std::unique_ptr<Call>(std::exchange(due_, due_->next)); }

  /// Stands in `inbox_` while the mailbox is empty and neither waits for a worker nor has one.
  static Call idle_;

  const std::shared_ptr<Scheduler> scheduler_;
  std::atomic<Call*> inbox_{&idle_};  // newest first
  Call* due_ = nullptr;               // oldest first; only the thread that has the mailbox touches it
  std::atomic<int> worker_only_ = 0;  // holders of `WorkerOnly`
};

/// Held by what may wait in a mailbox's calls (a queue on disk), for as long as it lives there.
class Mailbox::WorkerOnly {
 public:
  WorkerOnly() = default;
  explicit WorkerOnly(std::shared_ptr<Mailbox> mailbox);
  WorkerOnly(WorkerOnly&& other) noexcept : mailbox_(std::move(other.mailbox_)) {}
  WorkerOnly& operator=(WorkerOnly&& other) noexcept;
  ~WorkerOnly();

 private:
  std::shared_ptr<Mailbox> mailbox_;
};

/// Lets a network thread run the nonblocking calls that it sets off itself, instead of waking a worker for each: waking
/// a sleeping thread costs more than handling a small frame and writing what it causes.
///
/// While one lives on a network thread, a nonblocking call that this thread posts to an idle mailbox claims that
/// mailbox for the thread, unless the mailbox is kept on workers. When it ends, the thread runs each claimed mailbox's
/// calls for as long as they are nonblocking, and hands the mailbox to the workers at the first that is not, or when
/// its bound is reached. A mailbox has one thread at a time, so its calls still run one by one and in order; at most
/// `max_calls` run, so the other sockets of the thread wait no longer than that. Only the outermost of nested ones
/// counts.
///
/// The outermost also marks its thread as a network thread, where nothing may wait (core/network_thread.h), and
/// times the thread's turn from its start to the end of the calls: a turn that takes `stall` or longer is logged as
/// a warning, limited in rate, with `cause` and the calls that ran.
class Mailbox::NetworkThreadCalls {
 public:
  /// Enough for what a frame of requests sets off on its way to the sockets, and short enough that the other sockets
  /// of the thread wait well below a millisecond.
  static constexpr int max_calls = 64;
  /// A frame reaches few mailboxes (its link's, a node's, its subscribers' links'); a fan-out to more goes on on the
  /// workers, which spread it over the cores.
  static constexpr std::size_t max_mailboxes = 16;
  /// Some hundred times what a turn of small frames takes, and far below what a peer notices.
  static constexpr std::chrono::milliseconds stall{5};
  /// A step of a TLS handshake computes keys, some milliseconds even on a fast core: only ten times that is a stall.
  static constexpr std::chrono::milliseconds key_work_stall{50};

  /// `cause` says what the thread does in this turn ("a frame"); it must live as long as the program: a literal.
  /// A turn that takes `stalls_at` or longer is reported.
  explicit NetworkThreadCalls(const char* cause, std::chrono::milliseconds stalls_at = stall);
  /// For tests: the stalls so far are forgotten, and the next is reported at once.
  static void forget_stalls();
  ~NetworkThreadCalls();
  NetworkThreadCalls(const NetworkThreadCalls&) = delete;
  NetworkThreadCalls& operator=(const NetworkThreadCalls&) = delete;

 private:
  friend Mailbox;

  using Clock = std::chrono::steady_clock;

  /// Whether `mailbox`, which has just stopped being idle, is now this thread's.
  static bool claim(Mailbox& mailbox);
  void run();
  void note(const Call& call);
  void report_stall(Clock::duration took) const;
  static void release(std::shared_ptr<Mailbox> mailbox);

  NetworkThreadCalls* const outer_;
  const char* const cause_;
  const std::chrono::milliseconds stalls_at_;
  Clock::time_point begin_;
  int calls_ = 0;
  std::vector<std::shared_ptr<Mailbox>> claimed_;
  std::array<const std::type_info*, 3> kinds_{};  // the first kinds of call that ran, for a report of a stall
  NetworkThreadMark mark_;
};

}  // namespace drovan
