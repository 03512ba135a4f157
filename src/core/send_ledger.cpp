#include "core/send_ledger.h"

#include <algorithm>
#include <mutex>

namespace drovan {

bool SendLedger::report(Share& share, std::size_t held, bool holding) {
  const std::size_t before = share.reported_.load(std::memory_order_relaxed);
  const bool changed = held == 0 ? before != 0 : (held > before ? held - before : before - held) >= grain;
  if (changed) {
    share.reported_.store(held, std::memory_order_relaxed);
    if (held >= before) {
      total_.fetch_add(held - before, std::memory_order_relaxed);
    } else {
      total_.fetch_sub(before - held, std::memory_order_relaxed);
    }
    if (before == 0) enter(share);
    if (held == 0) forget(share);
  }
  if (bound_ == SIZE_MAX || held == 0) return false;
  const std::size_t total = total_.load(std::memory_order_relaxed);
  const std::size_t mark = holding ? bound_ / 8 * 7 : bound_;
  return total > mark && held >= fair_share();
}

// Past the bound, a link below its share takes on more only while all together stay within one share of it: those
// that took a larger share while fewer held keep it until they are answered, and the links that come later wait for
// that rather than add a share of their own on top.
bool SendLedger::admits(std::size_t held, std::size_t more) const {
  if (bound_ == SIZE_MAX) return true;
  const std::size_t total = total_.load(std::memory_order_relaxed);
  if (total + more <= bound_) return true;
  const std::size_t share = fair_share();
  return held + more <= share && total + more <= bound_ + share;
}

std::size_t SendLedger::fair_share() const {
  return bound_ / std::max<std::size_t>(holder_count_.load(std::memory_order_relaxed), 1);
}

void SendLedger::enter(Share& share) {
  const std::lock_guard lock(mutex_);
  holders_.push_back(&share);
  holder_count_.store(holders_.size(), std::memory_order_relaxed);
}

void SendLedger::forget(Share& share) {
  const std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(holders_, &share);
  if (found == holders_.end()) return;
  *found = holders_.back();
  holders_.pop_back();
  holder_count_.store(holders_.size(), std::memory_order_relaxed);
}

}  // namespace drovan
