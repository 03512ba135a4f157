#include "link/peer_holding.h"

#include <algorithm>

namespace drovan {

// Once what all links hold together stops this one, it goes on only when it holds little itself; and so that it holds
// less, its largest stream ends. What is still owed is the link's gate's share.
PeerHolding::Verdict PeerHolding::weigh(std::size_t held, std::size_t unwritten, bool window_is_full) {
  Verdict verdict;
  owed_mark_.update(unwritten, window_is_full ? std::min(budget_, owed_window_mark) : budget_);
  if (ledger_.report(share_, held, holds_)) {
    owed_mark_.raise();
    if (unwritten >= SendLedger::grain) verdict.end_streams_to = unwritten - SendLedger::grain;
  }
  verdict.holds = owed_mark_.is_high();
  return verdict;
}

// Past the budget the peer's requests wait, but what its open streams and subscriptions bring still comes. Such a
// peer keeps the broker holding what it cannot take, so it goes, as a slow consumer, and takes that with it.
bool PeerHolding::is_slow_consumer(std::size_t unwritten) {
  if (unwritten <= 2 * budget_) {
    far_over_budget_since_.reset();
    return false;
  }
  const Clock::time_point now = Clock::now();
  if (!far_over_budget_since_) far_over_budget_since_ = now;
  if (now - *far_over_budget_since_ < slow_consumer_) return false;
  far_over_budget_since_.reset();
  return true;
}

void PeerHolding::close() {
  ended_.clear();
  ledger_.leave(share_);
}

}  // namespace drovan
