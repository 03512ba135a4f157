#include "core/send_ledger.h"

namespace drovan {

bool SendLedger::report(Share& share, std::size_t held, bool holding) {
  const std::size_t before = share.reported_;
  const bool changed = held == 0 ? before != 0 : (held > before ? held - before : before - held) >= grain;
  if (changed) {
    share.reported_ = held;
    if (held >= before) {
      total_.fetch_add(held - before, std::memory_order_relaxed);
    } else {
      total_.fetch_sub(before - held, std::memory_order_relaxed);
    }
    if (before == 0) holders_.fetch_add(1, std::memory_order_relaxed);
    if (held == 0) holders_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (bound_ == SIZE_MAX || held == 0) return false;
  const std::size_t total = total_.load(std::memory_order_relaxed);
  const std::size_t mark = holding ? bound_ / 8 * 7 : bound_;
  if (total <= mark) return false;
  // At or above the average of those that hold something.
  const std::size_t holders = holders_.load(std::memory_order_relaxed);
  return holders == 0 || held >= total / holders;
}

}  // namespace drovan
