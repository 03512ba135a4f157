#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/configuration.h"

namespace drovan {

/// The free space that the logs of one folder leave on its file system: at least
/// `min_available_disk_space_threshold_mb`, and `min_available_disk_space_percent` of its capacity. For any thread.
///
/// Every write of every log of the folder draws on what the last look at the file system found above the floor. The
/// file system is looked at again when a write would reach the floor, and at least once a second, for what other
/// writers take; so an ordinary write costs no system call.
class DiskFloor {
 public:
  /// The floor of the logs under `settings.path`, shared with the other logs there that have the same bounds.
  static std::shared_ptr<DiskFloor> of(const RedoLogSettings& settings);

  DiskFloor(std::filesystem::path folder, std::uint64_t floor_mb, std::uint64_t floor_percent);

  /// Takes `bytes` if they can be written above the floor. `look_again` asks the file system first, as after a removal.
  bool take(std::uint64_t bytes, bool look_again = false);

  /// The floor in bytes, and the bytes that the file system had available, at the last look.
  std::uint64_t floor_bytes() const { return floor_.load(std::memory_order_relaxed); }
  std::uint64_t available_bytes() const { return available_.load(std::memory_order_relaxed); }
  /// Names the setting that sets the floor, for the records of what it removes or refuses.
  const char* bound_name() const;

 private:
  using Clock = std::chrono::steady_clock;

  bool is_unbounded() const { return floor_mb_ == 0 && floor_percent_ == 0; }
  void look();

  const std::filesystem::path folder_;
  const std::uint64_t floor_mb_;
  const std::uint64_t floor_percent_;
  std::mutex looking_;
  /// What may still be written above the floor; below 0 while writes are refused.
  std::atomic<std::int64_t> above_floor_ = 0;
  std::atomic<std::uint64_t> floor_ = 0;
  std::atomic<std::uint64_t> available_ = 0;
  std::atomic<Clock::rep> looked_at_ = 0;
  std::atomic<bool> percent_sets_it_ = false;
};

}  // namespace drovan
