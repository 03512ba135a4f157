#include "core/mailbox.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <cxxabi.h>

#include "core/callback.h"
#include "core/logging.h"
#include "core/scheduler.h"

namespace drovan {

namespace {

// A busy mailbox goes to the back of the queue after this many calls, so that the mailboxes behind it wait for a
// bounded batch rather than for all it holds; a batch this long spreads the scheduler's lock and queue handling of one
// turn over many calls.
constexpr int calls_per_turn = 128;

/// Stalls after the first are counted, and reported no sooner than this.
constexpr std::chrono::seconds stall_report_interval{10};

thread_local Mailbox::NetworkThreadCalls* network_thread_calls = nullptr;

// Whatever holds up one network thread is likely to hold up the others too: one record stands for many, of all the
// Systems of the process.
constinit std::atomic<std::chrono::steady_clock::rep> next_stall_report{0};
constinit std::atomic<std::uint64_t> stalls_unreported{0};

}  // namespace

Mailbox::Call Mailbox::idle_;

bool Mailbox::push(std::unique_ptr<Call> owned) {
  if (scheduler_->is_stopped()) return false;
  const bool nonblocking = owned->nonblocking;
  Call* call = owned.release();
  Call* newest = inbox_.load(std::memory_order_relaxed);
  do {
    call->next = newest == &idle_ ? nullptr : newest;
  } while (!inbox_.compare_exchange_weak(newest, call, std::memory_order_acq_rel, std::memory_order_relaxed));
  // Whoever ends the idleness looks after the mailbox until it is idle again.
  if (newest == &idle_ && !(nonblocking && NetworkThreadCalls::claim(*this))) scheduler_->schedule(shared_from_this());
  return true;
}

void Mailbox::collect() {
  if (due_) return;
  for (Call* call = inbox_.exchange(nullptr, std::memory_order_acquire); call;) {
    Call* older = std::exchange(call->next, due_);
    due_ = std::exchange(call, older);
  }
}

int Mailbox::run_turn() {
  collect();
  int calls = 0;
  for (; due_ && calls < calls_per_turn && !scheduler_->is_stopped(); ++calls) notify([this] { pop()->run(); });
  return calls;
}

int Mailbox::run_nonblocking_calls(int limit, NetworkThreadCalls& turns) {
  int calls = 0;
  for (; calls < limit && !scheduler_->is_stopped(); ++calls) {
    collect();
    if (!due_ || !due_->nonblocking || worker_only_.load(std::memory_order_acquire) != 0) break;
    turns.note(*due_);
    notify([this] { pop()->run(); });
  }
  return calls;
}

bool Mailbox::try_rest() {
  Call* empty = nullptr;
  return !due_ && inbox_.compare_exchange_strong(empty, &idle_, std::memory_order_acq_rel);
}

void Mailbox::drop_calls() {
  while (!try_rest()) {
    collect();
    pop();
  }
}

Mailbox::WorkerOnly Mailbox::keep_on_workers() { return WorkerOnly(shared_from_this()); }

Mailbox::WorkerOnly::WorkerOnly(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {
  mailbox_->worker_only_.fetch_add(1, std::memory_order_acq_rel);
}

Mailbox::WorkerOnly& Mailbox::WorkerOnly::operator=(WorkerOnly&& other) noexcept {
  if (this != &other) {
    WorkerOnly released(std::move(*this));
    mailbox_ = std::move(other.mailbox_);
  }
  return *this;
}

Mailbox::WorkerOnly::~WorkerOnly() {
  if (mailbox_) mailbox_->worker_only_.fetch_sub(1, std::memory_order_acq_rel);
}

Mailbox::NetworkThreadCalls::NetworkThreadCalls(const char* cause, std::chrono::milliseconds stalls_at)
    : outer_(network_thread_calls), cause_(cause), stalls_at_(stalls_at) {
  if (outer_) return;
  network_thread_calls = this;
  begin_ = Clock::now();
}

Mailbox::NetworkThreadCalls::~NetworkThreadCalls() {
  if (outer_) return;
  run();
  network_thread_calls = nullptr;
  if (const auto took = Clock::now() - begin_; took >= stalls_at_) [[unlikely]]
    report_stall(took);
}

void Mailbox::NetworkThreadCalls::note(const Call& call) {
  const std::type_info* const kind = &call.type();
  for (const std::type_info*& slot : kinds_) {
    if (slot == kind) return;
    if (!slot) {
      slot = kind;
      return;
    }
  }
}

void Mailbox::NetworkThreadCalls::forget_stalls() {
  next_stall_report.store(0, std::memory_order_relaxed);
  stalls_unreported.store(0, std::memory_order_relaxed);
}

void Mailbox::NetworkThreadCalls::report_stall(Clock::duration took) const {
  auto& next_report = next_stall_report;
  auto& stalls = stalls_unreported;
  const std::uint64_t stall_number = stalls.fetch_add(1, std::memory_order_relaxed) + 1;
  const Clock::time_point now = Clock::now();
  Clock::rep due = next_report.load(std::memory_order_relaxed);
  if (now.time_since_epoch().count() < due || !will_log(LoggingLevel::warning) ||
      !next_report.compare_exchange_strong(due, (now + stall_report_interval).time_since_epoch().count())) {
    return;
  }
  stalls.fetch_sub(stall_number, std::memory_order_relaxed);
  std::string calls = std::to_string(calls_) + (calls_ == 1 ? " call" : " calls");
  for (const std::type_info* kind : kinds_) {
    if (!kind) break;
    int status = 0;
    char* const readable = abi::__cxa_demangle(kind->name(), nullptr, nullptr, &status);
    calls.append(", ").append(status == 0 ? readable : kind->name());
    std::free(readable);
  }
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  SYLVAN_LOG(warning, broker_error::network_thread_stalled, std::to_string(milliseconds) + " ms", cause_, calls,
             std::to_string(stall_number) + " since the last report");
}

bool Mailbox::NetworkThreadCalls::claim(Mailbox& mailbox) {
  NetworkThreadCalls* const turns = network_thread_calls;
  if (!turns || turns->calls_ >= max_calls || turns->claimed_.size() >= max_mailboxes ||
      mailbox.worker_only_.load(std::memory_order_acquire) != 0) {
    return false;
  }
  mailbox.scheduler_->count_network_turns(1);
  turns->claimed_.push_back(mailbox.shared_from_this());
  return true;
}

// The newest claimed mailbox goes first: what a call passes on, and what that sets off in turn, is written before its
// own mailbox goes on. So a value reaches its subscriber's socket before the publisher's acknowledgement is written,
// and a peer that waits for the value is not woken for the acknowledgement first.
void Mailbox::NetworkThreadCalls::run() {
  while (!claimed_.empty()) {
    Mailbox& mailbox = *claimed_.back();
    const std::size_t claimed_before = claimed_.size();
    if (calls_ < max_calls && mailbox.run_nonblocking_calls(1, *this) == 1) {
      ++calls_;
      // Mailboxes that the call has claimed are above this one now, and it stays below them.
      if (claimed_.size() != claimed_before || mailbox.due_ || !mailbox.try_rest()) continue;
      // Idle again, and perhaps already another thread's.
      mailbox.scheduler_->count_network_turns(-1);
    } else {
      release(claimed_.back());
    }
    claimed_.pop_back();
  }
}

// A mailbox that still holds calls goes to the workers.
void Mailbox::NetworkThreadCalls::release(std::shared_ptr<Mailbox> mailbox) {
  const std::shared_ptr<Scheduler> scheduler = mailbox->scheduler_;
  if (!mailbox->try_rest()) scheduler->schedule(std::move(mailbox));
  scheduler->count_network_turns(-1);
}

}  // namespace drovan
