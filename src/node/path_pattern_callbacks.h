#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/enums.h"
#include "protocol/dql_path.h"

namespace drovan {

/// The callbacks that want to hear of nodes created under certain paths. Any thread may use it, but the callbacks
/// run under its lock and must not call back into it.
class PathPatternCallbacks {
 public:
  using Callback = std::function<void(const NodePath&, NodeCreationContext, const std::error_code&)>;

  /// Replaces the callback of a pattern that is known. Refuses "/"; throws what `DQLPath` throws.
  bool add_pattern_callback(const std::string& pattern, Callback callback);
  void remove_pattern_callback(const std::string& pattern);
  void set_context(NodeCreationContext context);

  /// Calls the matching callbacks in the order of their registration. What one throws is logged.
  void match_path(const NodePath& path, const std::error_code& error) const;

 private:
  struct Registration {
    DQLPath pattern;
    Callback callback;
  };

  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
  NodeCreationContext context_ = NodeCreationContext::runtime;
};

}  // namespace drovan
