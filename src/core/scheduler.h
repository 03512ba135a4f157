#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "core/brief_mutex.h"

namespace boost::asio {
class io_context;
}

namespace drovan {

class Mailbox;

/// Gives the mailboxes that hold calls their turns on the threads of an I/O context.
///
/// Waking a thread costs as much as dozens of calls, so at most one worker is being woken at any time, and one that
/// is awake serves every mailbox it finds. A waiting mailbox always has a worker on its way unless all are busy:
/// an actor that blocks holds up nobody else. In a burst of calls a worker naps instead of going to sleep, so that
/// the senders need not wake it and their calls gather.
class Scheduler {
 public:
  /// `context` is not used after `stop()`.
  Scheduler(boost::asio::io_context& context, std::size_t workers) : context_(context), idle_workers_(workers) {}

  /// For a mailbox that was idle until now.
  void schedule(std::shared_ptr<Mailbox> mailbox);

  /// No further call starts, and mailboxes refuse new ones.
  void stop() { stopped_ = true; }
  bool is_stopped() const { return stopped_.load(std::memory_order_relaxed); }

  /// Destroys the calls that never ran. Requires that the workers have ended.
  void drop_calls();

 private:
  void serve();
  int run_turns(std::unique_lock<BriefMutex>& lock);
  void call_worker(std::unique_lock<BriefMutex>& lock);

  boost::asio::io_context& context_;
  std::atomic<bool> stopped_ = false;

  alignas(64) BriefMutex mutex_;  // kept off the cache line that every post reads
  std::deque<std::shared_ptr<Mailbox>> waiting_;
  std::size_t idle_workers_;
  bool worker_called_ = false;
};

}  // namespace drovan
