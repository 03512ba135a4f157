#include "support/test_system.h"

#include <future>

namespace drovan::test {

MutableConfiguration configuration_with(std::size_t workers) {
  MutableConfiguration configuration;
  configuration.set_number_of_worker(workers);
  return configuration;
}

TestSystem::TestSystem(const MutableConfiguration& configuration, Init init)
    : system_([&](ISystem& system) { return init ? init(system) : nullptr; }, configuration.get_immutable_config()) {
  system_.non_blocking_run();
}

void run_in(Mailbox& mailbox, const std::function<void()>& function) {
  std::packaged_task<void()> task(function);
  std::future<void> finished = task.get_future();
  mailbox.post(std::move(task));
  finished.get();
}

}  // namespace drovan::test
