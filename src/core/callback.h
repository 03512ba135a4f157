#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "core/error.h"

namespace drovan {

/// Reports how an operation ended. It may be empty: call it through `notify`.
using Callback = std::function<void(const std::error_code&)>;
/// Reports only that an operation has ended. It may be empty too.
using Done = std::function<void()>;

/// For callers that ignore the outcome.
inline const Callback empty_callback;

/// Calls `callback` unless it is empty. What it throws is logged and returned as a code.
template <class Function, class... Args>
std::error_code notify(Function&& callback, Args&&... args) {
  if constexpr (requires { callback.operator bool(); }) {
    if (!callback) return {};
  }
  try {
    callback(std::forward<Args>(args)...);
    return {};
  } catch (...) {
    return handle_exception();
  }
}

/// Calls `done` on the thread that makes the last of `count` calls, or at once when `count` is 0.
///
/// Copies share the count. It ignores its arguments, so it can stand in for any callback.
class Countdown {
 public:
  Countdown(std::size_t count, Done done);

  template <class... Ignored>
  void operator()(const Ignored&...) const {
    count_down();
  }

 private:
  struct State;
  void count_down() const;

  std::shared_ptr<State> state_;
};

}  // namespace drovan
