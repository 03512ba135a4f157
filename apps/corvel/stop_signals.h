#pragma once

#include <thread>

#include "core/system.h"

namespace corvel {

/// Turns SIGINT and SIGTERM into an orderly stop of the broker, and SIGHUP into opening the log file again, as log
/// rotation expects.
class StopSignals {
 public:
  /// Holds the signals back, so it must be made before any other thread.
  StopSignals();
  ~StopSignals() { detach(); }

  /// From now on a signal stops `system`, also one that has already come.
  void attach(drovan::ISystem& system);
  /// Call it before the System is destroyed.
  void detach();

 private:
  std::thread waiter_;
};

}  // namespace corvel
