#include "core/timed_task.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "core/brief_mutex.h"
#include "core/network_thread.h"

namespace drovan {

struct TimedTask::State {
  State(boost::asio::io_context& context, std::chrono::milliseconds delay, std::function<void()>&& task)
      : timer(context, delay), task(std::move(task)) {}

  /// Runs the task, unless it has been cancelled; a cancel from another thread meanwhile waits until it has run.
  void run() {
    std::function<void()> taken;
    {
      const std::lock_guard lock(mutex);
      taken = std::exchange(task, {});
      if (!taken) return;
      runner = std::this_thread::get_id();
    }
    taken();
    taken = nullptr;
    {
      const std::lock_guard lock(mutex);
      runner = std::thread::id();
    }
    ran.notify_all();
  }

  BriefMutex mutex;  // guards all but `ran`
  boost::asio::steady_timer timer;
  std::function<void()> task;
  std::thread::id runner;  // while the task runs
  std::condition_variable_any ran;
};

TimedTask& TimedTask::operator=(TimedTask&& other) noexcept {
  if (this != &other) {
#ifdef SYLVAN_CHECKS_THREADS
    if (may_run_elsewhere()) [[unlikely]]
      NetworkThreadMark::fail_check("Assigning over a timed task that may run; replace() it instead");
#endif
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

TimedTask TimedTask::start(boost::asio::io_context& context, std::chrono::milliseconds delay,
                           std::function<void()>&& task) {
  // A longer delay would overflow the clock's nanoseconds.
  constexpr std::chrono::milliseconds longest = std::chrono::years(100);
  auto state = std::make_shared<State>(context, std::min(delay, longest), std::move(task));
  const std::lock_guard lock(state->mutex);
  state->timer.async_wait([state](const boost::system::error_code& error) {
    // After a cancel the task is gone already; this only lets go of the timer.
    if (!error) state->run();
  });
  return TimedTask(state);
}

void TimedTask::cancel() noexcept {
  const std::shared_ptr<State> state = std::exchange(state_, {}).lock();
  if (!state) return;
  const std::thread::id self = std::this_thread::get_id();
  // The task itself may cancel its own handle, and must not wait for itself.
  const auto has_ended = [&] { return state->runner == std::thread::id() || state->runner == self; };
  std::function<void()> task;
  bool may_wait;
  {
    const std::lock_guard lock(state->mutex);
    task = std::exchange(state->task, {});
    state->timer.cancel();
    may_wait = task || !has_ended();
  }
  // Checked whether or not this time the task runs: a moment later it could have.
  if (may_wait) SYLVAN_MAY_WAIT("Waiting for a timed task");
  if (!task) {
    std::unique_lock lock(state->mutex);
    state->ran.wait(lock, has_ended);
  }
  // `task` goes here, outside the lock: what it holds may have destructors of its own to run.
}

void TimedTask::abandon() noexcept {
  const std::shared_ptr<State> state = std::exchange(state_, {}).lock();
  if (!state) return;
  std::function<void()> task;
  {
    const std::lock_guard lock(state->mutex);
    task = std::exchange(state->task, {});
    state->timer.cancel();
  }
}

bool TimedTask::may_run_elsewhere() const noexcept {
  const std::shared_ptr<State> state = state_.lock();
  if (!state) return false;
  const std::lock_guard lock(state->mutex);
  return state->task || (state->runner != std::thread::id() && state->runner != std::this_thread::get_id());
}

bool TimedTask::is_pending() const noexcept {
  const std::shared_ptr<State> state = state_.lock();
  if (!state) return false;
  const std::lock_guard lock(state->mutex);
  return static_cast<bool>(state->task);
}

}  // namespace drovan
