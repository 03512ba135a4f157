#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/callback.h"

namespace drovan {

class ISystem;

/// Runs steps one after the other on the workers. The first that throws or reports an error is logged as fatal and
/// stops the System. It must outlive the System's threads.
class StartUp {
 public:
  /// Calls `done` once, from any thread.
  using Step = std::function<void(Callback done)>;

  explicit StartUp(ISystem& system) : system_(system) {}

  StartUp& then(Step step);
  /// A step that is over when it returns.
  StartUp& then(std::function<void()> step);

  /// The first step runs as soon as the System does.
  void run() { schedule(0); }
  bool has_failed() const { return failed_; }

 private:
  void schedule(std::size_t index);
  void run_step(std::size_t index);
  void fail(const std::string& reason);

  ISystem& system_;
  std::vector<Step> steps_;
  std::atomic<bool> failed_ = false;
};

}  // namespace drovan
