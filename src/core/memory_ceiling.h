#pragma once

#include <atomic>
#include <cstdint>

namespace drovan {

class SendLedger;

/// The one account of what a process holds, against one ceiling. What the allocator says the process holds has the
/// last word, so that a cost that nobody counted counts all the same; the links' own counts (the `SendLedger`) say who
/// holds it.
///
/// A timer samples the allocator; everything else only reads the level, which costs one relaxed load, so nothing on
/// the way of a value pays for the account. At the ceiling the process is `full`: it takes nothing new that peers
/// would make it hold (streams, subscriptions, identities), values of subscribers that hold much go from their memory
/// queues oldest first, and a peer that holds more than its own budget is dropped at once. Well above the ceiling it is
/// `over`: then the peers that hold most are dropped, whatever their budget, one a sample, until it is below again.
class MemoryCeiling {
 public:
  enum class Level : std::uint8_t { below, full, over };

  /// Between two samples.
  static constexpr int sample_period_ms = 100;

  /// 0: no ceiling, as for a link program. `ledger` outlives this.
  MemoryCeiling(std::uint64_t ceiling, SendLedger& ledger, std::uint64_t link_budget);

  std::uint64_t ceiling() const { return ceiling_; }
  bool has_ceiling() const { return ceiling_ != 0; }
  /// Any thread.
  Level level() const { return level_.load(std::memory_order_relaxed); }
  bool is_full() const { return level() != Level::below; }
  /// What the last sample found.
  std::uint64_t held() const { return held_.load(std::memory_order_relaxed); }

  /// Takes `held` bytes as what the process holds now, and sheds what the level asks. For the sampling timer, and for
  /// tests, which give their own figures.
  void take_sample(std::uint64_t held);
  /// Takes a sample from the allocator.
  void sample() { take_sample(process_bytes()); }

  /// What the allocator says that the process holds: jemalloc's count of allocated bytes where the process has it,
  /// and else its resident size.
  static std::uint64_t process_bytes();
  /// The memory of the machine, or the limit of the process's control group where that is lower.
  static std::uint64_t machine_bytes();

 private:
  const std::uint64_t ceiling_;
  SendLedger& ledger_;
  const std::uint64_t link_budget_;
  std::atomic<Level> level_ = Level::below;
  std::atomic<std::uint64_t> held_ = 0;
};

}  // namespace drovan
