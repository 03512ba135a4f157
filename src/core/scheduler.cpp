#include "core/scheduler.h"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/mailbox.h"

namespace drovan {
namespace {

constexpr int calls_per_turn = 128;
// After this many calls a worker returns to its I/O context, where timers and tasks wait.
constexpr int calls_per_visit = 2048;
// A visit with this many calls is part of a burst.
constexpr int burst_calls = 32;
constexpr std::chrono::microseconds nap{50};

}  // namespace

void Scheduler::schedule(std::shared_ptr<Mailbox> mailbox) {
  std::unique_lock lock(mutex_);
  waiting_.push_back(std::move(mailbox));
  call_worker(lock);
}

// Releases the lock, and calls one more worker if there is work for it.
void Scheduler::call_worker(std::unique_lock<BriefMutex>& lock) {
  const bool needed = !waiting_.empty() && !worker_called_ && idle_workers_ > 0 && !is_stopped();
  if (needed) worker_called_ = true;
  lock.unlock();
  if (needed) boost::asio::post(context_, [this] { serve(); });
}

void Scheduler::serve() {
  std::unique_lock lock(mutex_);
  worker_called_ = false;
  --idle_workers_;
  const int calls = run_turns(lock);
  if (calls >= burst_calls && waiting_.empty() && !worker_called_) {
    worker_called_ = true;
    lock.unlock();
    std::this_thread::sleep_for(nap);
    lock.lock();
    worker_called_ = false;
  }
  ++idle_workers_;
  call_worker(lock);
}

int Scheduler::run_turns(std::unique_lock<BriefMutex>& lock) {
  int calls = 0;
  while (calls < calls_per_visit && !waiting_.empty() && !is_stopped()) {
    std::shared_ptr<Mailbox> mailbox = std::move(waiting_.front());
    waiting_.pop_front();
    call_worker(lock);

    bool busy = true;
    for (int turn = 0; turn < calls_per_turn && !is_stopped() && (busy = mailbox->run_next()); ++turn) ++calls;
    if (!busy) mailbox.reset();
    lock.lock();
    if (busy) waiting_.push_back(std::move(mailbox));
  }
  return calls;
}

void Scheduler::drop_calls() {
  std::unique_lock lock(mutex_);
  const auto mailboxes = std::exchange(waiting_, {});
  lock.unlock();
  for (const auto& mailbox : mailboxes) mailbox->drop_calls();
}

}  // namespace drovan
