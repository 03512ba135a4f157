#pragma once

#include <algorithm>
#include <chrono>

namespace drovan {

/// How long a link or an upstream connection waits before it connects again: one second more after each connection
/// that failed or was lost, up to a minute, so that a broker that is down is not hammered and one that comes back is
/// found within a minute. A connection that holds starts the count again. Not thread-safe: its owner guards it.
class ReconnectBackoff {
 public:
  static constexpr std::chrono::seconds step{1};
  static constexpr std::chrono::seconds longest{60};

  /// The wait before the next attempt, one step longer than the one before.
  std::chrono::seconds next() {
    wait_ = std::min(wait_ + step, longest);
    return wait_;
  }

  /// Called when a connection has been made.
  void reset() { wait_ = std::chrono::seconds::zero(); }

 private:
  std::chrono::seconds wait_{0};
};

}  // namespace drovan
