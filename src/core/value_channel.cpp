/*
 * Queues values as batches of row text until a consumer takes them, and tracks when their sources
 * should pause. send_value appends under the mutex and announces a queue that was empty; take
 * hands over the oldest batch, and commit reports its receipts to their sources. Pausing has two
 * causes, a full window and an exceeded byte budget, and update_pause wakes the observers once
 * both are gone. Commits and resumptions reach actors through their mailboxes.
 */
#include "core/value_channel.h"

#include <algorithm>
#include <charconv>

namespace drovan {
namespace {

thread_local ValueChannel::Burst* current_burst = nullptr;

constexpr std::size_t max_sid_digits = 10;
constexpr std::size_t max_id_digits = 20;
// Ten digits hold the largest 32-bit sid and 20 the largest 64-bit id; with the 13 fixed
// characters that makes 43.
constexpr std::size_t max_row_overhead = max_sid_digits + max_id_digits + std::string_view(",[,,\"\",,true]").size();

void append_row(std::string& rows, std::uint32_t sid, std::string_view value, std::string_view timestamp,
                ValueChannel::Sequence sequence) {
  const std::size_t start = rows.size();
  // Grows once to the widest row possible; the erase at the end cuts off what this row did not
  // use.
  rows.resize(start + value.size() + timestamp.size() + max_row_overhead);
  char* out = rows.data() + start;
  const auto put = [&out](std::string_view text) { out = std::copy(text.begin(), text.end(), out); };
  put(start == 0 ? "[" : ",[");
  out = std::to_chars(out, out + max_sid_digits, sid).ptr;
  put(",");
  put(value);
  put(",\"");
  put(timestamp);
  put("\"");
  if (sequence.id != 0) {
    put(",");
    out = std::to_chars(out, out + max_id_digits, sequence.id).ptr;
    if (sequence.again) put(",true");
  }
  put("]");
  rows.erase(static_cast<std::size_t>(out - rows.data()));
}

/// Runs `visit` for each item in the mailbox of its actor, with one call for each run of items that share one.
///
/// Commits and resumptions only move values between memory queues and channels, so the calls are nonblocking. A queue
/// on disk keeps its mailbox on the workers.
template <class Item, class ActorOf, class Visit>
void post_each(std::vector<Item>&& items, ActorOf actor_of, Visit visit) {
  for (auto first = items.begin(); first != items.end();) {
    const std::shared_ptr<Mailbox> mailbox = actor_of(*first).mailbox();
    // Only neighbours are grouped, which keeps the order: mailboxes A, A, B, A give three posts.
    const auto last =
        std::find_if(first, items.end(), [&](const Item& item) { return actor_of(item).mailbox() != mailbox; });
    mailbox->post_nonblocking(
        [run = std::vector(std::make_move_iterator(first), std::make_move_iterator(last)), visit] {
          const ValueChannel::Burst burst;
          for (const Item& item : run) notify(visit, item);
        });
    first = last;
  }
}

}  // namespace

ValueChannel::Burst::Burst() : outer_(std::exchange(current_burst, this)) {}

ValueChannel::Burst::~Burst() {
  // Restored first, so that announce_values passes each channel to the outer burst or notifies at
  // once, instead of growing the list being walked.
  current_burst = outer_;
  for (const auto& channel : filled_) channel->announce_values();
}

void ValueChannel::announce_values() {
  if (current_burst) {
    current_burst->filled_.push_back(shared_from_this());
  } else {
    notify(on_values_);
  }
}

void ValueChannel::send_value(ISubscriptionActor& source, Bookmark& bookmark, std::uint32_t sid, std::string_view value,
                              std::string_view timestamp, std::uint64_t val_id, Sequence sequence) {
  std::unique_lock lock(mutex_);
  if (is_closed()) return;
  const bool was_empty = batches_.empty();
  if (was_empty || batches_.back().row_count >= max_batch_rows ||
      batches_.back().rows.size() + value.size() > max_batch_bytes) {
    batches_.emplace_back();
    // A new number for each batch keeps a bookmark from a batch already taken from matching below.
    ++newest_batch_;
  }

  Batch& batch = batches_.back();
  const std::size_t size_before = batch.rows.size();
  append_row(batch.rows, sid, value, timestamp, with_ids_ ? sequence : Sequence());
  ++batch.row_count;
  waiting_bytes_ += batch.rows.size() - size_before;
  // Handles only the rise above the budget; the fall, which may wake observers, is left to
  // account.
  if (!over_budget_.is_high() && over_budget_.update(waiting_bytes_ + held_bytes_, budget_)) paused_ = true;
  if (bookmark.batch_ == newest_batch_) {
    // One receipt per bookmark and batch: val_ids 5, 6 and 7 in one batch leave a single receipt
    // with 7.
    batch.receipts[bookmark.receipt_].val_id = val_id;
  } else {
    bookmark.batch_ = newest_batch_;
    bookmark.receipt_ = batch.receipts.size();
    batch.receipts.push_back({shared_from(&source), val_id});
  }
  lock.unlock();
  // Later batches are not announced while one waits, so a consumer has to take until nothing is
  // left.
  if (was_empty) announce_values();
}

void ValueChannel::add_resume_observer(ISubscriptionActor& source) {
  std::unique_lock lock(mutex_);
  if (is_closed()) return;
  // Tested under the lock, so that a resumption cannot slip in between the test and the
  // registration.
  if (is_paused()) return resume_observers_.push_back(shared_from(&source));
  lock.unlock();
  post_call(shared_from(&source), &ISubscriptionActor::on_resume, link_);
}

std::optional<ValueChannel::Batch> ValueChannel::take() {
  const std::lock_guard lock(mutex_);
  if (batches_.empty()) return std::nullopt;
  Batch batch = std::move(batches_.front());
  batches_.pop_front();
  waiting_bytes_ -= batch.rows.size();
  return batch;
}

void ValueChannel::commit(std::vector<Receipt>&& receipts) const {
  post_each(
      std::move(receipts), [](const Receipt& receipt) -> Actor& { return *receipt.source; },
      [link = link_](const Receipt& receipt) { receipt.source->commit(link, receipt.val_id); });
}

void ValueChannel::pause() {
  Lock lock(mutex_);
  window_is_full_ = true;
  update_pause(lock);
}

void ValueChannel::resume() {
  Lock lock(mutex_);
  window_is_full_ = false;
  update_pause(lock);
}

bool ValueChannel::account(std::size_t held) {
  Lock lock(mutex_);
  held_bytes_ = held;
  const bool is_over_budget = over_budget_.update(waiting_bytes_ + held_bytes_, budget_);
  update_pause(lock);
  return is_over_budget;
}

void ValueChannel::update_pause(Lock& lock) {
  const bool was_paused = paused_;
  paused_ = window_is_full_ || over_budget_.is_high();
  // Only the step from paused to running goes on: resume() while still over budget wakes nobody.
  if (paused_ || !was_paused) return lock.unlock();
  auto observers = std::exchange(resume_observers_, {});
  lock.unlock();
  post_each(
      std::move(observers), [](const auto& source) -> Actor& { return *source; },
      [link = link_](const auto& source) { source->on_resume(link); });
}

void ValueChannel::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  // These may be the last owners of their actors, which must not be destroyed under the lock.
  const auto batches = std::exchange(batches_, {});
  const auto observers = std::exchange(resume_observers_, {});
  // Locals die in reverse order, so without this the two lists would go before `lock` does, still
  // under the mutex.
  lock.unlock();
}

}  // namespace drovan
