#pragma once

#include <type_traits>
#include <utility>

namespace drovan {

/// Runs an action when its scope is left, whichever way. The action may be empty and must not throw.
template <class Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  ~ScopeExit() {
    if constexpr (std::is_constructible_v<bool, Action&> && !std::is_empty_v<Action>) {
      if (!action_) return;
    }
    action_();
  }

 private:
  Action action_;
};

}  // namespace drovan
