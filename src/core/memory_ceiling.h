#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace drovan {

class PeerAccounts;

/// What a process holds, against one ceiling. What the allocator says the process holds has the last word, so that a
/// cost that nobody counted counts all the same; the peers' accounts (`PeerAccounts`) say who holds it.
///
/// A timer samples the allocator; everything else only reads the level, which costs one relaxed load, so nothing on
/// the way of a value pays for the account. At the ceiling the process is `full`: it takes nothing new that peers
/// would make it hold (streams, subscriptions, identities), values of subscribers that hold much go from their memory
/// queues oldest first, and a peer that holds more than its own budget is shed at once; if the process stays full for
/// `patience` samples all the same, the peer that holds most is shed, one a sample. Well above the ceiling it is
/// `over`: then the peers that hold most are shed, whatever their budget, one a sample, until it is below again. A
/// peer that holds less than a grain is never shed. What no account explains is named once, as the ceiling is
/// reached, and that nothing is left to shed, once, while it holds.
class MemoryCeiling {
 public:
  enum class Level : std::uint8_t { below, full, over };

  /// Between two samples.
  static constexpr int sample_period_ms = 100;

  /// Samples at the ceiling before the largest account is shed, whatever its budget.
  static constexpr int patience = 10;

  /// 0: no ceiling, as for a link program. `accounts` outlives this.
  MemoryCeiling(std::uint64_t ceiling, PeerAccounts& accounts, std::uint64_t link_budget);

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
  /// The end of a shedding record: what the process holds against its ceiling.
  std::string reason() const;
  /// Sheds one account, at least `at_least` large, or says once that none is.
  void shed(std::size_t at_least);
  /// The warning that the ceiling is reached, after `opening`: what the process holds, and what no account explains.
  void say_reached(const char* opening) const;

  const std::uint64_t ceiling_;
  PeerAccounts& accounts_;
  const std::uint64_t link_budget_;
  std::atomic<Level> level_ = Level::below;
  std::atomic<std::uint64_t> held_ = 0;
  int full_samples_ = 0;          // in a row, of the sampling timer alone
  bool has_said_unshed_ = false;  // that nothing was left to shed, since the ceiling was reached
};

}  // namespace drovan
