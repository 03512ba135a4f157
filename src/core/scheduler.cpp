#include "core/scheduler.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/mailbox.h"

namespace drovan {
namespace {

// After this many turns a worker returns to its I/O context, where timers and tasks wait.
constexpr int turns_per_visit = 256;

}  // namespace

void Scheduler::schedule(std::shared_ptr<Mailbox> mailbox) {
  std::unique_lock lock(mutex_);
  waiting_.push_back(std::move(mailbox));
  call_worker(lock);
}

// Releases the lock, and calls one more worker if there is work for it.
void Scheduler::call_worker(std::unique_lock<std::mutex>& lock) {
  const bool needed = !waiting_.empty() && !worker_called_ && idle_workers_ > 0 && !is_stopped();
  if (needed) worker_called_ = true;
  lock.unlock();
  if (needed) boost::asio::post(context_, [this] { serve(); });
}

void Scheduler::serve() {
  std::unique_lock lock(mutex_);
  worker_called_ = false;
  --idle_workers_;
  for (int turn = 0; turn < turns_per_visit && !waiting_.empty() && !is_stopped(); ++turn) {
    std::shared_ptr<Mailbox> mailbox = std::move(waiting_.front());
    waiting_.pop_front();
    call_worker(lock);
    if (!mailbox->run_turn()) mailbox.reset();
    lock.lock();
    if (mailbox) waiting_.push_back(std::move(mailbox));
  }
  ++idle_workers_;
  call_worker(lock);
}

void Scheduler::drop_calls() {
  std::unique_lock lock(mutex_);
  const auto mailboxes = std::exchange(waiting_, {});
  lock.unlock();
  for (const auto& mailbox : mailboxes) mailbox->drop_calls();
}

}  // namespace drovan
