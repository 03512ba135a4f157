#include "core/logging.h"
#include "node/node_actor.h"
#include "node/subscription_actor.h"

namespace drovan {

void NodeActor::subscribe(const Groups& groups, const NodePath& path, const LinkNodePath& subscriber, std::uint32_t sid,
                          QoS qos, PermissionLevel permit, Callback callback) {
  take_subscription({{path, subscriber, sid, qos}, groups, permit}, std::move(callback));
}

void NodeActor::subscribe_handed_down(PendingSubscriptions::Entry entry, Callback callback) {
  const Subscription subscription = entry.subscription;
  if (!take_subscription(std::move(entry), std::move(callback)))
    settle_above(subscription.path, subscription.subscriber);
}

bool NodeActor::take_subscription(PendingSubscriptions::Entry entry, Callback callback) {
  const auto& [path, subscriber, sid, qos] = entry.subscription;
  SYLVAN_DEBUG(l2, "NodeActor", "Adding subscription", get_path(), subscriber, path, sid, qos);
  const bool own = path == get_path();
  // The request can have been routed here just before the child was registered.
  if (const auto* child = own ? nullptr : children_.find(pending_.child_towards(path))) {
    return hand_down(*child, std::move(entry), std::move(callback));
  }
  if (!effective_permissions_.check_permission(entry.groups, PermissionLevel::read, entry.permit)) {
    SYLVAN_DEBUG(l1, "NodeActor", "permission denied", get_path(), subscriber);
    notify(callback, broker_error::permission_denied);
  } else if (removed_) {
    notify(callback, orn_error::path_not_found);
  } else if (own) {
    subscription_->add_subscription(subscriber, sid, qos, std::move(callback));
    if (!subscription_->has_subscriber(subscriber)) {
      report_last_subscriber();
      return false;
    }
    grants_.insert_or_assign(subscriber, entry.groups);
    subscribed_ = true;
    notify(node_->get_on_subscribe_callback(), true);
  } else {
    SYLVAN_DEBUG(l2, "NodeActor", "Adding pending subscription", get_path(), subscriber, path, sid, qos);
    pending_.add(std::move(entry));
    notify(callback, std::error_code());
    return true;
  }
  return false;
}

void NodeActor::unsubscribe(const NodePath& path, const LinkNodePath& subscriber, Callback callback) {
  SYLVAN_DEBUG(l2, "NodeActor", "Unsubscribe", get_path(), subscriber);
  if (serves(path)) {
    grants_.erase(subscriber);
    subscription_->remove_subscription(subscriber, std::move(callback));
    return report_last_subscriber();
  }
  if (pending_.remove(path, subscriber)) settle_above(path, subscriber);
  if (const auto* child = children_.find(pending_.child_towards(path))) {
    post_call(child->actor, &NodeActorBase::unsubscribe, path, subscriber, std::move(callback));
  } else {
    notify(callback, std::error_code());
  }
}

void NodeActor::purge_pending_subscriptions(const LinkNodePath& subscriber) {
  SYLVAN_DEBUG(l1, "NodeActor", "Purge pending subscriptions", get_path(), subscriber);
  for (const auto& name : pending_.purge(subscriber)) {
    if (const auto* child = children_.find(name))
      post_call(child->actor, &NodeActorBase::purge_pending_subscriptions, subscriber);
  }
}

void NodeActor::on_subscriber_dropped(const NodePath&, const LinkNodePath& subscriber) {
  grants_.erase(subscriber);
  report_last_subscriber();
}

// A subscription does not end with its node: it waits, as one made while the node was missing does, for the next node
// of its path, at the nearest node that stays. The subscribers whose links are down subscribe again when they return.
void NodeActor::hand_over_subscriptions() {
  std::vector<PendingSubscriptions::Entry> entries = pending_.take_all();
  for (Subscription& subscription : subscription_->connected_subscriptions()) {
    const auto grant = grants_.find(subscription.subscriber);
    entries.push_back(
        {std::move(subscription), grant != grants_.end() ? grant->second : Groups(), PermissionLevel::config});
  }
  grants_.clear();
  if (entries.empty() || get_path() == NodePath("/")) return;
  const auto heir = std::dynamic_pointer_cast<NodeActor>(system().get_nearest_actor(get_path().get_parent_path()));
  if (heir) post_call(heir, &NodeActor::adopt_subscriptions, std::move(entries));
}

void NodeActor::adopt_subscriptions(std::vector<PendingSubscriptions::Entry> entries) {
  for (auto& entry : entries) take_subscription(std::move(entry), empty_callback);
}

// A proxy serves whatever it is handed at once, so only a local child can keep a subscription waiting.
bool NodeActor::hand_down(const Child& child, PendingSubscriptions::Entry entry, Callback callback) {
  if (const auto local = std::dynamic_pointer_cast<NodeActor>(child.actor)) {
    pending_.note_handed_down(entry.subscription.path, entry.subscription.subscriber);
    post_call(local, &NodeActor::subscribe_handed_down, std::move(entry), std::move(callback));
    return true;
  }
  const auto& [path, subscriber, sid, qos] = entry.subscription;
  post_call(child.actor, &NodeActorBase::subscribe, std::move(entry.groups), path, subscriber, sid, qos, entry.permit,
            std::move(callback));
  return false;
}

void NodeActor::settle_pending(const NodePath& path, const LinkNodePath& subscriber) {
  if (pending_.settle(path, subscriber)) settle_above(path, subscriber);
}

void NodeActor::settle_above(const NodePath& path, const LinkNodePath& subscriber) const {
  if (get_path() == NodePath("/")) return;
  post_call(system().get_actor_as<NodeActor>(get_path().get_parent_path()), &NodeActor::settle_pending, path,
            subscriber);
}

void NodeActor::check_pending_subscriptions(const Child& child) {
  SYLVAN_DEBUG(l2, "NodeActor", "Check pending subscriptions", get_path(), child.actor->get_path());
  for (auto& entry : pending_.take(child.description.name)) hand_down(child, std::move(entry), empty_callback);
}

void NodeActor::report_last_subscriber() {
  if (!subscribed_ || subscription_->has_subscribers()) return;
  subscribed_ = false;
  notify(node_->get_on_subscribe_callback(), false);
}

}  // namespace drovan
