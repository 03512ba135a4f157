#include "core/callback.h"

#include <atomic>

namespace drovan {

struct Countdown::State {
  std::atomic<std::size_t> remaining;
  Done done;
};

Countdown::Countdown(std::size_t count, Done done) : state_(std::make_shared<State>()) {
  state_->remaining = count;
  state_->done = std::move(done);
  if (count == 0) notify(std::exchange(state_->done, {}));
}

void Countdown::count_down() const {
  if (--state_->remaining == 0) notify(std::exchange(state_->done, {}));
}

}  // namespace drovan
