#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace drovan {

/// The handle of a task that waits for its time on a timer: of the System, whose tasks run on a worker
/// (`ISystem::start_timed_task`), or of a connection, whose tasks run on its network thread
/// (`ILink::start_timed_task`).
///
/// Destroying the handle or calling `cancel()` drops the task, and with it whatever it holds: it never runs after
/// that. A task that has begun to run when another thread cancels it ends first, so that `cancel` returns only once
/// nothing of the task runs; keep tasks brief, since that thread waits for them. Such a wait is a wait like any other:
/// not for a network thread, nor under a lock that the task may take (`SYLVAN_MAY_WAIT` checks both whenever the
/// task has yet to end, not only when the wait happens). A task that holds nothing but weak references need not be
/// waited for: `abandon()` drops it where it has not begun, and lets a run that has begun end by itself. Once the
/// time has come, the task runs whether or not the handle still lives.
///
/// A handle whose task may still run is given a new task only through `replace`, which abandons the old one: owners
/// re-arm from within the task, or from a call that the task has just posted while it may not have returned yet, and a
/// wait there would hold up the thread for nothing. Assigning over such a handle is refused where the build checks
/// threads (core/network_thread.h); elsewhere it cancels, and may wait.
///
/// One handle is not for two threads at a time; the task itself may destroy or replace its own handle.
class TimedTask {
 public:
  struct State;

  TimedTask() = default;
  TimedTask(TimedTask&&) noexcept = default;
  TimedTask& operator=(TimedTask&& other) noexcept;
  TimedTask(const TimedTask&) = delete;
  TimedTask& operator=(const TimedTask&) = delete;
  ~TimedTask() { cancel(); }

  /// Runs `task` after `delay` on a thread that runs `context`, unless the handle is let go before.
  static TimedTask start(boost::asio::io_context& context, std::chrono::milliseconds delay,
                         std::function<void()>&& task);

  void cancel() noexcept;
  /// Drops the task unless it has begun to run, and never waits for it.
  void abandon() noexcept;
  /// Abandons the task held, if any, and holds `next` in its place. The old task must hold nothing that could go while
  /// it runs: weak references, or what outlives the threads that run it.
  void replace(TimedTask&& next) noexcept {
    abandon();
    state_ = std::move(next.state_);
  }
  /// Lets the task run in its time without a handle.
  void detach() noexcept { state_.reset(); }
  /// Whether the task still waits for its time.
  bool is_pending() const noexcept;

 private:
  explicit TimedTask(std::weak_ptr<State> state) : state_(std::move(state)) {}
  /// Whether the task waits for its time, or runs on another thread.
  bool may_run_elsewhere() const noexcept;

  // The timer's handler owns the state, so that nothing of it outlives the context that runs the handler.
  std::weak_ptr<State> state_;
};

}  // namespace drovan
