#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "core/memory_ceiling.h"
#include "core/node_path.h"
#include "core/peer_account.h"

namespace drovan {

class ISystem;

/// What the memory queues of all nodes hold for one subscribing link, against `QoSSettings::max_queue_bytes_per_link`.
///
/// Each queue with a subscriber of the link shares one budget, from any thread, for as long as that subscriber exists:
/// connected or parked. A queue charges what it really holds for the link, entries included, and when the budget is
/// exceeded it drops the oldest of them that are not the node's newest value. While the process is at its memory
/// ceiling, a link's queues may hold no more than `held_at_ceiling`: a subscriber that takes its values as they come
/// holds far less, and loses nothing. What it holds is charged to the link's peer too, by the grain.
class LinkQueueBudget {
 public:
  /// Counted in the budget itself: every subscriber of a link holds one, so it takes a word.
  using Handle = boost::intrusive_ptr<LinkQueueBudget>;

  /// The one budget of `link` in `system`. Takes a lock for the lookup.
  static Handle of(ISystem& system, const LinkNodePath& link);

  class Registry;
  static constexpr std::int64_t held_at_ceiling = 1 << 20;

  LinkQueueBudget(std::shared_ptr<Registry> registry, LinkNodePath link, std::uint64_t limit,
                  const MemoryCeiling& ceiling, std::shared_ptr<PeerAccount> account);
  ~LinkQueueBudget();
  LinkQueueBudget(const LinkQueueBudget&) = delete;
  LinkQueueBudget& operator=(const LinkQueueBudget&) = delete;

  /// The peer's account hears of it only when the figure passes from one grain to another, or comes to nothing.
  void charge(std::int64_t bytes) {
    const std::int64_t held = held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (held / PeerAccounts::grain != (held - bytes) / PeerAccounts::grain || held == 0) tell_account();
  }
  std::int64_t held() const { return held_.load(std::memory_order_relaxed); }
  bool is_exceeded() const {
    return (limit_ != 0 && held() > static_cast<std::int64_t>(limit_)) ||
           (held() > held_at_ceiling && ceiling_.is_full());
  }

  /// Logs, the first time only, that the link's oldest values are being dropped.
  void report_drop();

 private:
  friend void intrusive_ptr_add_ref(LinkQueueBudget* budget) {
    budget->holders_.fetch_add(1, std::memory_order_relaxed);
  }
  friend void intrusive_ptr_release(LinkQueueBudget* budget) {
    if (budget->holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete budget;
  }
  /// A holder more, unless the last one has gone already.
  bool try_hold();
  void tell_account();

  const std::shared_ptr<Registry> registry_;
  const LinkNodePath link_;
  const std::uint64_t limit_;
  const MemoryCeiling& ceiling_;
  const std::shared_ptr<PeerAccount> account_;
  std::atomic<std::int64_t> held_ = 0;
  std::atomic<std::uint32_t> holders_ = 0;
  std::atomic<bool> reported_ = false;
};

}  // namespace drovan
