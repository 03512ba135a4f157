/*
 * Counts frames and the bytes that requests hold, and turns both into two decisions: whether to
 * read on, and whether a request passes or leaves its callback to wait. A request that passes is
 * charged under its rid until an answer or a close settles it. Whatever frees room, be it an
 * answer, the end of a hold or the end of the connection, takes out all the waiting callbacks
 * under the mutex and runs them after releasing it.
 */
#include "link/read_gate.h"

#include <mutex>

#include "core/peer_account.h"
#include "core/spare_capacity.h"
#include "link/message_aggregate.h"

namespace drovan {

bool ReadGate::on_frame_read(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  ++waiting_frames_;
  waiting_bytes_ += bytes;
  account_.set(PeerAccount::Holding::requests, waiting_bytes_);
  report();
  is_parked_ = !is_open();
  return !is_parked_;
}

bool ReadGate::on_frame_delivered(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  --waiting_frames_;
  waiting_bytes_ -= bytes;
  account_.set(PeerAccount::Holding::requests, waiting_bytes_);
  report();
  // True only when this delivery ends a pause, so that reading is not started a second time while
  // it goes on.
  return unpark();
}

bool ReadGate::hold(bool held) {
  std::vector<Done> resumed;
  bool reads;
  {
    const std::lock_guard lock(mutex_);
    held = held && !has_ended_;
    is_held_ = held;
    if (!held && (has_ended_ || !is_over_budget(0))) resumed.swap(waiting_requests_);
    reads = unpark();
  }
  for (const Done& resume : resumed) resume();
  return reads;
}

bool ReadGate::is_reading() {
  const std::lock_guard lock(mutex_);
  return !is_parked_;
}

void ReadGate::end() {
  {
    const std::lock_guard lock(mutex_);
    has_ended_ = true;
    ledger_.leave(share_);
    account_.set(PeerAccount::Holding::owed, 0);
    account_.set(PeerAccount::Holding::requests, 0);
  }
  // With `has_ended_` already set, this lets every waiting request go whatever the budget says.
  hold(false);
}

bool ReadGate::pass_or_wait(const Request& request, Done resume) {
  // A close adds nothing and settles its stream's charge, yet it too waits while the peer is held
  // or over budget.
  const std::size_t bytes = request.method == MethodType::close ? 0 : held_bytes(request);
  const std::lock_guard lock(mutex_);
  if (!has_ended_ && (is_held_ || is_over_budget(bytes))) {
    waiting_requests_.push_back(std::move(resume));
    return false;
  }
  if (request.method == MethodType::close) {
    settle(request.rid);
  } else if (bytes != 0 && !has_ended_) {
    owed_by_rid_[request.rid] += bytes;
    // A separate load and store lose no update, since writers hold the mutex; the atomic serves
    // readers without it.
    owed_.store(owed() + bytes, std::memory_order_relaxed);
    report();
    account_.set(PeerAccount::Holding::owed, owed());
  }
  return true;
}

void ReadGate::on_answer(std::uint32_t rid) {
  if (owed() == 0) return;
  std::vector<Done> resumed;
  {
    const std::lock_guard lock(mutex_);
    settle(rid);
    if (!is_held_ && !is_over_budget(0)) resumed.swap(waiting_requests_);
  }
  for (const Done& resume : resumed) resume();
}

bool ReadGate::is_open() const {
  return waiting_frames_ < max_waiting_frames &&
         (waiting_bytes_ < max_waiting_bytes ||
          ledger_.admits(owed() + held_.load(std::memory_order_relaxed), waiting_bytes_));
}

bool ReadGate::unpark() {
  if (!is_parked_ || !is_open()) return false;
  is_parked_ = false;
  return true;
}

void ReadGate::report() {
  if (!has_ended_) ledger_.report(share_, owed() + waiting_bytes_, false);
}

bool ReadGate::is_over_budget(std::size_t more) const {
  // With nothing owed, even a request larger than the budget passes. Otherwise, with a budget of
  // 100, 60 owed and 30 held, 10 more passes if the ledger admits it, and 11 waits.
  if (owed() == 0) return false;
  const std::size_t held = owed() + held_.load(std::memory_order_relaxed);
  return held + more > budget_ || !ledger_.admits(held, more);
}

void ReadGate::settle(std::uint32_t rid) {
  const auto found = owed_by_rid_.find(rid);
  // Later answers to the same rid end here, as the first one erased the charge.
  if (found == owed_by_rid_.end()) return;
  owed_.store(owed() - found->second, std::memory_order_relaxed);
  owed_by_rid_.erase(found);
  release_spare_capacity(owed_by_rid_);
  if (has_ended_) return;
  report();
  account_.set(PeerAccount::Holding::owed, owed());
}

}  // namespace drovan
