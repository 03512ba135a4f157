#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "link/callback_on.h"

namespace drovan {

/// A program's handlers, at most one for each exact path and event. For any thread; a handler runs without the lock,
/// so it may register and unregister.
class ResponderCallbackRepository {
 public:
  void register_callback(const NodePath& path, CallbackOn on, EventHandler handler);
  void unregister_callback(const NodePath& path, CallbackOn on);
  /// Calls the handler, if there is one, and logs what it throws.
  void callback(const NodePath& path, CallbackOn on) const;

 private:
  using Key = std::pair<NodePath, CallbackOn>;
  struct Hash {
    std::size_t operator()(const Key& key) const { return key.first.get_hash() + static_cast<std::size_t>(key.second); }
  };

  mutable std::mutex mutex_;
  std::unordered_map<Key, std::shared_ptr<const EventHandler>, Hash> handlers_;
};

}  // namespace drovan
