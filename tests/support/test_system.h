#pragma once

#include <functional>
#include <memory>

#include "core/system.h"

namespace drovan::test {

/// The default configuration with `workers` threads.
Configuration configuration_with(std::size_t workers);

/// A running System. Declare it after whatever its calls refer to, so that it stops first.
class TestSystem {
 public:
  using Init = std::function<std::shared_ptr<Actor>(ISystem&)>;

  /// Without `init` there is no root actor.
  explicit TestSystem(const Configuration& configuration = configuration_with(2), Init init = {});

  System& operator*() { return system_; }
  System* operator->() { return &system_; }

 private:
  System system_;
};

/// Runs `function` in `mailbox`, behind the calls that are already there, and waits for it.
void run_in(
    Mailbox& mailbox, const std::function<void()>& function = [] {});

}  // namespace drovan::test
