#include "core/scheduler.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/mailbox.h"

namespace drovan {
namespace {

using namespace std::chrono_literals;

// After this many calls, or this long, a worker returns to its I/O context, where timers and tasks wait.
constexpr int calls_per_visit = 16'384;
constexpr auto longest_visit = 1ms;
constexpr auto stand_by_period = 500us;
constexpr auto await_period = 50us;
constexpr auto shortest_gathering = 50us;
constexpr auto longest_gathering = 1600us;

void sleep_unlocked(std::unique_lock<BriefMutex>& lock, std::chrono::microseconds time) {
  lock.unlock();
  std::this_thread::sleep_for(time);
  lock.lock();
}

}  // namespace

void Scheduler::schedule(std::shared_ptr<Mailbox> mailbox) {
  Lock lock(mutex_);
  if (calls_dropped_) [[unlikely]] {
    // Its post raced the teardown: nothing would run the calls, nor let go of the mailbox.
    lock.unlock();
    return mailbox->drop_calls();
  }
  waiting_.push_back(std::move(mailbox));
  scheduled_.fetch_add(1, std::memory_order_release);
  call_help(lock);
}

// Sees to it that the waiting mailboxes are looked after, and releases the lock.
void Scheduler::call_help(Lock& lock) {
  const bool wanted = !waiting_.empty() && !is_stopped();
  if (wanted && serving_ == 0) {
    if (idle_since_) {
      note_pause(std::chrono::steady_clock::now() - *idle_since_);
      idle_since_.reset();
    }
    ++serving_;
    lock.unlock();
    with_context([this](boost::asio::io_context& context) {
      boost::asio::post(context, [this] {
        Lock own_lock(mutex_);
        serve(own_lock);
      });
    });
  } else if (wanted && serving_ < workers_ && !standing_by_ && !awaiting_) {
    standing_by_ = true;
    lock.unlock();
    with_context([this](boost::asio::io_context& context) { boost::asio::post(context, [this] { stand_by(); }); });
  } else {
    lock.unlock();
  }
}

void Scheduler::stand_by() {
  Lock lock(mutex_);
  const std::uint64_t turns_before = turns_;
  const std::uint64_t turns_due = turns_ + waiting_.size();
  sleep_unlocked(lock, stand_by_period);

  if (turns_ < turns_due && !is_gathering_) {
    standing_by_ = false;
    ++serving_;
    serve(lock);
  } else if (turns_ != turns_before || !waiting_.empty()) {
    // Staying while there is traffic spares the senders from waking a successor.
    boost::asio::defer(context_, [this] { stand_by(); });
  } else {
    standing_by_ = false;
  }
}

void Scheduler::serve(Lock& lock) {
  const auto begin = std::chrono::steady_clock::now();
  int calls = 0;  // since the latest pause between calls
  for (;;) {
    calls += run_turns(lock, calls_per_visit);
    if (!waiting_.empty() || serving_ != 1 || let_calls_gather(lock, calls)) break;
    const auto now = std::chrono::steady_clock::now();
    if (now - begin >= longest_visit || typical_pause_ >= await_period) {
      idle_since_ = now;
      break;
    }
    const auto waited = await_calls(lock);
    if (!waited) break;
    note_pause(*waited);
    if (*waited > 2us) calls = 0;
  }
  --serving_;
  call_help(lock);
}

int Scheduler::run_turns(Lock& lock, int limit) {
  int calls = 0;
  while (calls < limit && !waiting_.empty() && !is_stopped()) {
    std::shared_ptr<Mailbox> mailbox = std::move(waiting_.front());
    waiting_.pop_front();
    ++turns_;
    call_help(lock);

    calls += mailbox->run_turn();
    if (mailbox->try_rest()) mailbox.reset();
    lock.lock();
    if (mailbox) waiting_.push_back(std::move(mailbox));
  }
  return calls;
}

// Returns how long it took until a mailbox came, or nothing if none came within the period. Meanwhile the senders
// call nobody for help: this worker is there. Watching is worth it only where pauses are short, which
// `typical_pause_` tells.
std::optional<std::chrono::nanoseconds> Scheduler::await_calls(Lock& lock) {
  const std::uint64_t scheduled = scheduled_.load(std::memory_order_relaxed);
  awaiting_ = true;
  lock.unlock();
  const auto begin = std::chrono::steady_clock::now();
  auto now = begin;
  while (scheduled_.load(std::memory_order_acquire) == scheduled && !is_stopped() && now - begin < await_period) {
    relax_while_waiting();
    now = std::chrono::steady_clock::now();
  }
  lock.lock();
  awaiting_ = false;
  if (!waiting_.empty() && !is_stopped()) return now - begin;
  idle_since_ = begin;
  return std::nullopt;
}

// A long pause counts only as a few watching periods, so that a few short ones make watching worth it again.
void Scheduler::note_pause(std::chrono::nanoseconds pause) {
  typical_pause_ = (3 * typical_pause_ + std::min<std::chrono::nanoseconds>(pause, 4 * await_period)) / 4;
}

// In a burst the last worker pauses instead of leaving, so that the senders need not wake it again. The pauses grow
// for as long as each brings a call every two microseconds. Returns whether it paused.
bool Scheduler::let_calls_gather(Lock& lock, int calls) {
  if (2us * calls < std::max(gathering_, shortest_gathering)) {
    gathering_ = 0us;
    return false;
  }
  gathering_ = std::clamp(2 * gathering_, shortest_gathering, longest_gathering);
  is_gathering_ = true;
  sleep_unlocked(lock, gathering_);
  is_gathering_ = false;
  return true;
}

bool Scheduler::is_idle() {
  const Lock lock(mutex_);
  return serving_ == 0 && waiting_.empty() && network_turns_.load(std::memory_order_acquire) == 0;
}

void Scheduler::drop_calls() {
  Lock lock(mutex_);
  calls_dropped_ = true;
  const auto mailboxes = std::exchange(waiting_, {});
  lock.unlock();
  for (const auto& mailbox : mailboxes) mailbox->drop_calls();
  // A post outside the workers may have found the scheduler running just before it stopped.
  while (context_users_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

}  // namespace drovan
