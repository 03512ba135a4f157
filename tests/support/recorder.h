#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "support/wait.h"

namespace drovan::test {

/// A callback that keeps the arguments of its calls, made on any thread, for the test to take. Copies share them.
template <class... Args>
class Recorder {
 public:
  template <class... Given>
  void operator()(Given&&... args) const {
    const std::lock_guard lock(state_->mutex);
    state_->calls.emplace_back(std::forward<Given>(args)...);
    state_->called.notify_all();
  }

  /// Waits for the oldest call not yet taken and returns its argument, or a tuple of them. Throws if none comes.
  auto next() const {
    std::unique_lock lock(state_->mutex);
    if (!state_->called.wait_for(lock, patience, [&] { return !state_->calls.empty(); })) {
      throw std::runtime_error("the callback was not called");
    }
    auto call = std::move(state_->calls.front());
    state_->calls.pop_front();
    if constexpr (sizeof...(Args) == 1) {
      return std::get<0>(std::move(call));
    } else {
      return call;
    }
  }

  bool empty() const {
    const std::lock_guard lock(state_->mutex);
    return state_->calls.empty();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable called;
    std::deque<std::tuple<Args...>> calls;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace drovan::test
