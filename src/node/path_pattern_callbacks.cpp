#include "node/path_pattern_callbacks.h"

#include "core/callback.h"

namespace drovan {

bool PathPatternCallbacks::add_pattern_callback(const std::string& pattern, Callback callback) {
  if (pattern == "/") return false;
  const std::lock_guard lock(mutex_);
  for (auto& registration : registrations_) {
    if (registration.pattern != pattern) continue;
    registration.callback = std::move(callback);
    return true;
  }
  registrations_.push_back({DQLPath(pattern), std::move(callback)});
  return true;
}

void PathPatternCallbacks::remove_pattern_callback(const std::string& pattern) {
  const std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const Registration& registration) { return registration.pattern == pattern; });
}

void PathPatternCallbacks::set_context(NodeCreationContext context) {
  const std::lock_guard lock(mutex_);
  context_ = context;
}

void PathPatternCallbacks::match_path(const NodePath& path, const std::error_code& error) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [pattern, callback] : registrations_) {
    if (pattern.match(path)) notify(callback, path, context_, error);
  }
}

}  // namespace drovan
