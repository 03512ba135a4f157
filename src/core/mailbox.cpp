#include "core/mailbox.h"

#include "core/callback.h"
#include "core/scheduler.h"

namespace drovan {

namespace {

constexpr int calls_per_turn = 128;

}  // namespace

Mailbox::Call Mailbox::idle_;

bool Mailbox::push(std::unique_ptr<Call> owned) {
  if (scheduler_->is_stopped()) return false;
  Call* call = owned.release();
  Call* newest = inbox_.load(std::memory_order_relaxed);
  do {
    call->next = newest == &idle_ ? nullptr : newest;
  } while (!inbox_.compare_exchange_weak(newest, call, std::memory_order_acq_rel, std::memory_order_relaxed));
  if (newest == &idle_) scheduler_->schedule(shared_from_this());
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

}  // namespace drovan
