#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace drovan {

class Scheduler;

/// A queue of calls that the worker threads run one at a time, in the order in which they were posted.
///
/// Any thread may post. An exception that leaves a call is logged, and the next call runs.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  explicit Mailbox(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  /// Queues `function`, which may be move-only; it never runs inside this call. Once the System has stopped, drops
  /// it and returns false.
  template <class Function>
  bool post(Function&& function) {
    return push(std::make_unique<CallOf<std::decay_t<Function>>>(std::forward<Function>(function)));
  }

 private:
  friend Scheduler;

  struct Call {
    virtual ~Call() = default;
    virtual void run() {}
    Call* next = nullptr;
  };

  template <class Function>
  struct CallOf final : Call {
    explicit CallOf(Function function) : function(std::move(function)) {}
    void run() override { function(); }
    Function function;
  };

  bool push(std::unique_ptr<Call> call);
  /// Runs some of the calls that are there now, and returns how many. Calls posted meanwhile wait for the next turn.
  int run_turn();
  /// False when calls are left. Otherwise the mailbox is idle, and another worker may have it from then on.
  bool try_rest();
  void drop_calls();
  void collect();
  std::unique_ptr<Call> pop() { return std::unique_ptr<Call>(std::exchange(due_, due_->next)); }

  /// Stands in `inbox_` while the mailbox is empty and neither waits for a worker nor has one.
  static Call idle_;

  const std::shared_ptr<Scheduler> scheduler_;
  std::atomic<Call*> inbox_{&idle_};  // newest first
  Call* due_ = nullptr;               // oldest first; only the worker touches it
};

}  // namespace drovan
