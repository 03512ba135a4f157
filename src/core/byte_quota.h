#pragma once

#include <atomic>
#include <cstdint>

namespace drovan {

/// Bytes that many holders draw on together, up to a bound. Any thread; each change is one atomic operation.
class ByteQuota {
 public:
  /// 0: no bound.
  explicit ByteQuota(std::uint64_t bound) : bound_(bound) {}

  /// Has one holder hold `wanted` bytes in place of `held`. A change that would pass the bound while it grows is
  /// refused, and then nothing changes; one that shrinks always passes.
  bool replace(std::uint64_t held, std::uint64_t wanted) {
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
      const std::uint64_t after = used - held + wanted;
      if (wanted > held && bound_ != 0 && after > bound_) return false;
    } while (!used_.compare_exchange_weak(used, used - held + wanted, std::memory_order_relaxed));
    return true;
  }

  /// Counts `bytes` that are held already, whatever the bound: what a start restores.
  void add(std::uint64_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
  void release(std::uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  std::uint64_t bound() const { return bound_; }

 private:
  const std::uint64_t bound_;
  std::atomic<std::uint64_t> used_ = 0;
};

}  // namespace drovan
