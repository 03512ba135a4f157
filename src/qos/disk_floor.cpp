/*
 * Keeps logs from filling their file system, by drawing each write on an atomic count of the bytes
 * left above a floor. Logs with the same path and bounds get one object from of(), so they draw on
 * the same count. take() needs no lock while that count is fresh and large enough; otherwise it
 * calls look(), which measures the file system under a mutex and sets the count anew.
 */
#include "qos/disk_floor.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "core/error.h"
#include "core/logging.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

constexpr auto sample_age = std::chrono::seconds(1);
// Half the signed range, so that the difference of two figures capped to it, less one capped
// request, still fits in 64 bits.
constexpr std::int64_t no_floor = INT64_MAX / 2;

}  // namespace

std::shared_ptr<DiskFloor> DiskFloor::of(const RedoLogSettings& settings) {
  using Key = std::tuple<std::string, std::uint64_t, std::uint64_t>;
  static std::mutex mutex;
  static std::map<Key, std::weak_ptr<DiskFloor>> floors;
  const Key key{settings.path, settings.min_available_disk_space_threshold_mb,
                settings.min_available_disk_space_percent};
  const std::lock_guard lock(mutex);
  // A weak entry lets the floor go with its last log; an expired one is filled again here.
  std::weak_ptr<DiskFloor>& entry = floors[key];
  auto floor = entry.lock();
  if (!floor) {
    floor = std::make_shared<DiskFloor>(settings.path, settings.min_available_disk_space_threshold_mb,
                                        settings.min_available_disk_space_percent);
    entry = floor;
  }
  return floor;
}

DiskFloor::DiskFloor(fs::path folder, std::uint64_t floor_mb, std::uint64_t floor_percent)
    : folder_(std::move(folder)), floor_mb_(floor_mb), floor_percent_(floor_percent) {}

bool DiskFloor::take(std::uint64_t bytes, bool look_again) {
  if (is_unbounded()) return true;
  const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, no_floor));
  const Clock::rep now = Clock::now().time_since_epoch().count();
  if (look_again || now - looked_at_.load(std::memory_order_relaxed) >= Clock::duration(sample_age).count()) look();
  // At most two attempts, with a look between them unless one was just made. With 100 left and 150
  // wanted, the count drops to -50, the old value 100 is too small, and the 150 go back before the
  // look.
  for (bool looked = look_again;; looked = true) {
    if (above_floor_.fetch_sub(wanted, std::memory_order_relaxed) >= wanted) return true;
    above_floor_.fetch_add(wanted, std::memory_order_relaxed);
    if (looked) return false;
    look();
  }
}

const char* DiskFloor::bound_name() const {
  return percent_sets_it_.load(std::memory_order_relaxed) ? "min_available_disk_space_percent"
                                                          : "min_available_disk_space_threshold_mb";
}

void DiskFloor::look() {
  const std::lock_guard lock(looking_);
  looked_at_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  std::error_code error;
  const fs::space_info space = fs::space(folder_, error);
  if (error) {
    // Not knowing is no reason to stop writing.
    SYLVAN_LOG(error, redo_log_error::space_info_failed, error.message(), folder_);
    above_floor_.store(no_floor, std::memory_order_relaxed);
    return;
  }
  SYLVAN_DEBUG(l1, "RedoLog", "file space info (capacity / free / available)", space.capacity, space.free,
               space.available);
  const std::uint64_t by_size = floor_mb_ > (UINT64_MAX >> 20) ? UINT64_MAX : floor_mb_ << 20;
  // Dividing first keeps the product from overflowing for percentages up to 100, at the cost of
  // the remainder: 5 percent of 1050 gives 10 * 5 = 50.
  const std::uint64_t by_share = space.capacity / 100 * floor_percent_;
  const std::uint64_t floor = std::max(by_size, by_share);
  percent_sets_it_.store(by_share > by_size, std::memory_order_relaxed);
  floor_.store(floor, std::memory_order_relaxed);
  available_.store(space.available, std::memory_order_relaxed);
  // Signed, because less may be available than the floor asks for; take() then refuses until a
  // later look finds room.
  const auto above = static_cast<std::int64_t>(std::min<std::uint64_t>(space.available, no_floor)) -
                     static_cast<std::int64_t>(std::min<std::uint64_t>(floor, no_floor));
  above_floor_.store(above, std::memory_order_relaxed);
}

}  // namespace drovan
