/*
 * Chains steps so that each becomes a task of its own once the one before it has reported success;
 * an error or an exception ends the chain and stops the System.
 */
#include "broker/start_up.h"

#include "core/logging.h"
#include "core/system.h"

namespace drovan {

StartUp& StartUp::then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

StartUp& StartUp::then(std::function<void()> step) {
  return then([step = std::move(step)](const Callback& done) {
    step();
    done({});
  });
}

// An index past the last step schedules nothing: that is how the chain ends, and why an empty one
// does nothing.
void StartUp::schedule(std::size_t index) {
  if (index < steps_.size()) system_.schedule_task([this, index] { run_step(index); });
}

void StartUp::run_step(std::size_t index) {
  try {
    steps_[index]([this, index](const std::error_code& error) { error ? fail(error.message()) : schedule(index + 1); });
  } catch (const std::exception& failure) {
    fail(failure.what());
  } catch (...) {
    fail(handle_exception().message());
  }
}

void StartUp::fail(const std::string& reason) {
  if (system_.is_stopped()) return;  // a step that a stop has cut short has not failed
  SYLVAN_LOG(fatal, broker_error::initialization_failed, reason);
  failed_ = true;
  system_.stop();
}

}  // namespace drovan
