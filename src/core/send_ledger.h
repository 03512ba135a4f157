#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/brief_mutex.h"
#include "core/limits.h"

namespace drovan {

/// What all the links of a System hold for their peers together, against one bound, so that many peers that fall
/// behind cost what a few do. Each link reports what it holds; once all together exceed the bound, the links that hold
/// at least their share of it (the bound over the links that hold something) stop reading from their peers, and take
/// on nothing past their share, so that the peers who cost most are held up and the others are not, and many that
/// each hold the same stay within the bound together. Any thread may report.
///
/// A link reports only changes of at least `grain`, so that busy links do not contend for one counter with every
/// message; the sum is off by less than that per link.
class SendLedger {
 public:
  static constexpr std::size_t grain = 64 << 10;

  /// One link's entry. It must be left before it goes.
  class Share {
   private:
    friend SendLedger;
    std::atomic<std::size_t> reported_ = 0;  // written by its link alone
  };

  /// 0: no bound.
  explicit SendLedger(std::uint64_t bound) : bound_(bound_of_setting(bound)) {}

  /// Takes note that the link of `share` holds `held` bytes, and returns whether it is to stop reading. `holding` is
  /// whether it has stopped, so that it goes on again only once the sum is well below the bound.
  bool report(Share& share, std::size_t held, bool holding);
  void leave(Share& share) { report(share, 0, false); }

  std::size_t total() const { return total_.load(std::memory_order_relaxed); }

  /// Whether a link that holds `held` may take on `more`: while all together stay within the bound, or while it stays
  /// within its share and all together within one share past the bound.
  bool admits(std::size_t held, std::size_t more) const;

 private:
  /// The bound over the links that hold something: what each may hold once all together exceed the bound.
  std::size_t fair_share() const;
  void enter(Share& share);
  void forget(Share& share);

  const std::size_t bound_;
  std::atomic<std::size_t> total_ = 0;
  std::atomic<std::size_t> holder_count_ = 0;
  BriefMutex mutex_;             // guards the list; taken only as a link begins or ends holding a grain or more
  std::vector<Share*> holders_;  // that hold something, in no order
};

}  // namespace drovan
