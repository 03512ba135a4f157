#pragma once

#include <chrono>
#include <thread>

namespace drovan::test {

/// How long a test waits for something that must happen, generous enough for a loaded machine under a sanitizer.
inline constexpr std::chrono::seconds patience{60};

/// Polls `condition` until it holds; false when `patience` runs out first.
template <class Condition>
[[nodiscard]] bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace drovan::test
