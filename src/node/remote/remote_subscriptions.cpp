#include "core/logging.h"
#include "core/system.h"
#include "node/remote/remote_child_node_actor.h"
#include "node/remote/remote_link.h"
#include "qos/redo_folder_index.h"

namespace drovan {

void RemoteChildNodeActor::subscribe(const Groups& groups, const NodePath& path, const LinkNodePath& subscriber,
                                     std::uint32_t sid, QoS qos, PermissionLevel permit, Callback callback) {
  if (!parent_) SYLVAN_DEBUG(l2, "RemoteNodeActor", "Subscribe", path_, path, subscriber, sid);
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Subscribe with permission", path_, subscriber, path);
  Credentials credentials{link_->share(groups), permit};
  const Caller caller{.link = subscriber, .callback = std::move(callback), .callback_only = true};
  if (auto* target = reach(path, credentials, PermissionLevel::read, caller)) {
    target->subscribe_internal(std::move(credentials), subscriber, sid, qos, caller.callback);
  }
}

void RemoteChildNodeActor::subscribe_internal(Credentials credentials, const LinkNodePath& subscriber,
                                              std::uint32_t sid, QoS qos, const Callback& callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Subscribe", path_, subscriber, path_);
  notify(callback, subscription_.add(*this, *link_, permissions_, std::move(credentials), subscriber, sid, qos));
}

void RemoteChildNodeActor::restore_stored_subscriptions() {
  for (const NodePath& path : RedoFolderIndex::of(system())->logged_below(path_)) {
    RemoteChildNodeActor* proxy = populate_proxies(path);
    if (!proxy || proxy->subscription_.has_actor()) continue;
    proxy->subscription_.make_actor(*proxy, *link_);
    if (!proxy->subscription_.has_subscribers()) {
      proxy->prune();
    } else {
      proxy->subscription_.take_ticket(*link_);
    }
  }
}

void RemoteChildNodeActor::unsubscribe(const NodePath& path, const LinkNodePath& subscriber, Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Unsubscribe", path, subscriber);
  if (RemoteChildNodeActor* target = find_proxy(path); target && target->subscription_.has_actor()) {
    target->subscription_.remove(*target, *link_, subscriber);
    target->prune();
  }
  notify(callback, std::error_code());
}

// No subscription ever waits here for its node, and the subscription actors notice disconnects themselves.
void RemoteChildNodeActor::purge_pending_subscriptions(const LinkNodePath& subscriber) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Purge pending subscriptions", path_, subscriber);
}

void RemoteChildNodeActor::on_subscriber_dropped(const NodePath&, const LinkNodePath& subscriber) {
  subscription_.forget(*this, *link_, subscriber);
  prune();
}

}  // namespace drovan
