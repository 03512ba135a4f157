#include "core/mailbox.h"

#include "core/callback.h"
#include "core/scheduler.h"

namespace drovan {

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

// Returns nothing exactly when it has made the mailbox idle; another worker may own it from then on.
std::unique_ptr<Mailbox::Call> Mailbox::pop() {
  if (!due_) {
    Call* empty = nullptr;
    if (inbox_.compare_exchange_strong(empty, &idle_, std::memory_order_acq_rel)) return nullptr;
    for (Call* call = inbox_.exchange(nullptr, std::memory_order_acquire); call;) {
      Call* older = std::exchange(call->next, due_);
      due_ = std::exchange(call, older);
    }
  }
  return std::unique_ptr<Call>(std::exchange(due_, due_->next));
}

bool Mailbox::run_next() {
  const std::unique_ptr<Call> call = pop();
  if (call) notify([&call] { call->run(); });
  return call != nullptr;
}

void Mailbox::drop_calls() {
  while (pop()) {
  }
}

}  // namespace drovan
