#include <algorithm>
#include <ranges>

#include "core/logging.h"
#include "core/system.h"
#include "core/time_helper.h"
#include "node/remote/remote_child_node_actor.h"
#include "node/remote/remote_link.h"
#include "node/subscription_actor.h"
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
  if (subscribers_.empty()) subscription_ticket_ = link_->next_ticket();
  if (!subscription_) create_subscription_actor();
  std::error_code outcome;
  subscription_->add_subscription(subscriber, sid, qos, [&outcome](const std::error_code& error) { outcome = error; });

  if (!subscription_->has_subscriber(subscriber)) {
    forget_subscriber(subscriber);
  } else if (!outcome) {
    SYLVAN_DEBUG(l2, "RemoteNodeActor", "Add child subscription", link_->root_path(), path_, subscriber, sid, qos);
    Subscriber& entry = subscriber_entry(subscriber);
    // As in the queues, subscribing again never lowers the level.
    entry = {subscriber, std::move(credentials), std::max(entry.qos, qos)};
    if (link_->is_disconnected()) {
      outcome = broker_error::link_disconnected;
    } else if (!subscribed_upstream_) {
      replay_subscription();
    }
  }
  notify(callback, outcome);
}

RemoteChildNodeActor::Subscriber& RemoteChildNodeActor::subscriber_entry(const LinkNodePath& link) {
  Subscriber* entry = subscribers_.find(link);
  return entry ? *entry : subscribers_.add({link});
}

// Restored subscribers hold the subscription at the link too: ending it would discard what the link keeps for them.
void RemoteChildNodeActor::create_subscription_actor() {
  subscription_ = std::make_shared<SubscriptionActor>(*this, path_);
  for (const LinkNodePath& link : subscription_->persistent_subscribers()) {
    subscriber_entry(link) = {link, {link_->share({}), PermissionLevel::read}, QoS::persistent, true};
  }
}

void RemoteChildNodeActor::restore_stored_subscriptions() {
  for (const NodePath& path : RedoFolderIndex::of(system())->logged_below(path_)) {
    RemoteChildNodeActor* proxy = populate_proxies(path);
    if (!proxy || proxy->subscription_) continue;
    proxy->create_subscription_actor();
    if (proxy->subscribers_.empty()) {
      proxy->prune();
    } else {
      proxy->subscription_ticket_ = link_->next_ticket();
    }
  }
}

template <class Predicate>
void RemoteChildNodeActor::unsubscribe_if(Predicate predicate) {
  std::vector<LinkNodePath> leaving;
  for (const Subscriber& subscriber : subscribers_) {
    if (predicate(subscriber)) leaving.push_back(subscriber.link);
  }
  for (const LinkNodePath& link : leaving) {
    subscription_->remove_subscription(link, {});
    forget_subscriber(link);
  }
}

void RemoteChildNodeActor::replay_subscription() {
  if (subscribed_upstream_) return;
  unsubscribe_if([this](const Subscriber& subscriber) {
    return !subscriber.restored && !allows(subscriber.credentials, PermissionLevel::read);
  });
  if (subscribers_.empty()) return;

  // The highest level, and of those the first link by path.
  const Subscriber& most_demanding = *std::ranges::max_element(subscribers_, [](const auto& less, const auto& more) {
    return less.qos < more.qos || (less.qos == more.qos && more.link < less.link);
  });
  auto on_update = [weak = weak_from(this)](const NodePath&, SubscriptionUpdate&& update,
                                            const std::error_code& error) {
    if (const auto self = weak.lock(); self && !error) self->process_subscription_update_response(update);
  };
  link_->send([path = link_->remote_path(path_), qos = most_demanding.qos, permit = most_demanding.credentials.permit,
               on_update](ILinkActor& link) { link.subscribe_request(path, qos, permit, on_update, {}); });
  subscribed_upstream_ = true;
}

void RemoteChildNodeActor::unsubscribe(const NodePath& path, const LinkNodePath& subscriber, Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Unsubscribe", path, subscriber);
  if (RemoteChildNodeActor* target = find_proxy(path); target && target->subscription_) {
    target->subscription_->remove_subscription(subscriber, {});
    target->forget_subscriber(subscriber);
    target->prune();
  }
  notify(callback, std::error_code());
}

// No subscription ever waits here for its node, and the subscription actors notice disconnects themselves.
void RemoteChildNodeActor::purge_pending_subscriptions(const LinkNodePath& subscriber) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Purge pending subscriptions", path_, subscriber);
}

void RemoteChildNodeActor::on_subscriber_dropped(const NodePath&, const LinkNodePath& subscriber) {
  forget_subscriber(subscriber);
  prune();
}

void RemoteChildNodeActor::forget_subscriber(const LinkNodePath& subscriber) {
  SYLVAN_DEBUG(l2, "RemoteNodeActor", "Remove child subscription", link_->root_path(), path_, subscriber);
  Subscriber* entry = subscribers_.find(subscriber);
  if (!entry) return;
  subscribers_.erase(*entry);
  if (!subscribers_.empty()) return;
  // A value that the link is no longer asked for must not be served as present to the next subscriber.
  subscribed_upstream_ = false;
  if (subscription_) subscription_->reset();
  link_->send([path = link_->remote_path(path_)](ILinkActor& link) { link.unsubscribe_request({path}, {}); });
}

void RemoteChildNodeActor::drop_volatile_subscribers() {
  unsubscribe_if([](const Subscriber& subscriber) { return subscriber.qos < QoS::durable; });
  if (subscription_) subscription_->reset();
}

void RemoteChildNodeActor::forget_present_value() {
  if (subscription_) subscription_->reset();
}

// Throws for a timestamp that cannot be read. A value that does not fit the node's type is passed on all the same.
void RemoteChildNodeActor::process_subscription_update_response(const SubscriptionUpdate& update) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Subscription update", path_);
  if (!subscribed_upstream_) return;  // late for a subscription that has ended
  subscription_->update_value(update.value, time_helper::make_timepoint(update.ts.as_string()));
}

}  // namespace drovan
