/*
 * Starts a System for a test and lets the test thread run a function in a mailbox.
 */
#include "support/test_system.h"

#include <future>

namespace drovan::test {

Configuration configuration_with(std::size_t workers) {
  Configuration configuration;
  configuration.number_of_worker = workers;
  return configuration;
}

TestSystem::TestSystem(const Configuration& configuration, Init init)
    : system_([&](ISystem& system) { return init ? init(system) : nullptr; }, configuration) {
  system_.non_blocking_run();
}

void run_in(Mailbox& mailbox, const std::function<void()>& function) {
  std::packaged_task<void()> task(function);
  // The future must be taken before the task is moved away; `get` also rethrows what `function`
  // threw.
  std::future<void> finished = task.get_future();
  mailbox.post(std::move(task));
  finished.get();
}

}  // namespace drovan::test
