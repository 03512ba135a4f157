#include "link/responder_callback_repository.h"

#include "core/callback.h"
#include "core/logging.h"

namespace drovan {
namespace {

constexpr const char* component = "ResponderCallbackRepository";

}  // namespace

// A handler that is displaced is destroyed without the lock too: what it owns may unregister in its destructor.

void ResponderCallbackRepository::register_callback(const NodePath& path, CallbackOn on, EventHandler handler) {
  auto entry = std::make_shared<const EventHandler>(std::move(handler));
  const std::lock_guard lock(mutex_);
  handlers_[{path, on}].swap(entry);
  SYLVAN_DEBUG(l3, component, entry ? "Replace callback for " : "Register new callback for ", path, " on ", on);
}

void ResponderCallbackRepository::unregister_callback(const NodePath& path, CallbackOn on) {
  std::unique_lock lock(mutex_);
  const auto entry = handlers_.extract({path, on});
  lock.unlock();
  if (entry) SYLVAN_DEBUG(l3, component, "Unregister callback for ", path, " on ", on);
}

void ResponderCallbackRepository::callback(const NodePath& path, CallbackOn on) const {
  std::unique_lock lock(mutex_);
  const auto entry = handlers_.find({path, on});
  if (entry == handlers_.end()) return;
  const auto handler = entry->second;
  lock.unlock();
  SYLVAN_DEBUG(l3, component, "Call callback for ", path, " on ", on);
  notify(*handler, path, on);
}

}  // namespace drovan
