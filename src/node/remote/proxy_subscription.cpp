#include "node/remote/proxy_subscription.h"

#include <algorithm>
#include <vector>

#include "core/logging.h"
#include "core/time_helper.h"
#include "node/remote/proxy_permissions.h"
#include "node/remote/remote_link.h"
#include "node/subscription_actor.h"
#include "protocol/responses.h"

namespace drovan {

ProxySubscription::ProxySubscription() = default;
ProxySubscription::~ProxySubscription() = default;

void ProxySubscription::take_ticket(RemoteLink& link) { ticket_ = link.next_ticket(); }

std::error_code ProxySubscription::add(NodeActorBase& owner, RemoteLink& link, const ProxyPermissions& permissions,
                                       Credentials credentials, const LinkNodePath& subscriber, std::uint32_t sid,
                                       QoS qos) {
  if (subscribers_.empty()) take_ticket(link);
  if (!actor_) make_actor(owner, link);
  std::error_code outcome;
  actor_->add_subscription(subscriber, sid, qos, [&outcome](const std::error_code& error) { outcome = error; });

  if (!actor_->has_subscriber(subscriber)) {
    forget(owner, link, subscriber);
  } else if (!outcome) {
    SYLVAN_DEBUG(l2, "ProxySubscription", "Add child subscription", link.root_path(), owner.get_path(), subscriber, sid,
                 qos);
    Subscriber& known = entry(subscriber);
    // As in the queues, subscribing again never lowers the level.
    known = {subscriber, std::move(credentials), std::max(known.qos, qos)};
    if (link.is_disconnected()) {
      outcome = broker_error::link_disconnected;
    } else if (!subscribed_upstream_) {
      replay(owner, link, permissions);
    }
  }
  return outcome;
}

ProxySubscription::Subscriber& ProxySubscription::entry(const LinkNodePath& link) {
  Subscriber* known = subscribers_.find(link);
  return known ? *known : subscribers_.add({link});
}

// Restored subscribers hold the subscription at the link too: ending it would discard what the link keeps for them.
void ProxySubscription::make_actor(NodeActorBase& owner, RemoteLink& link) {
  actor_ = std::make_unique<SubscriptionActor>(owner, owner.get_path());
  source_mark_ = std::max(source_mark_, actor_->newest_source_id());
  for (const LinkNodePath& persistent : actor_->persistent_subscribers()) {
    entry(persistent) = {persistent, {link.share({}), PermissionLevel::read}, QoS::persistent, true};
  }
}

template <class Predicate>
void ProxySubscription::remove_if(const NodeActorBase& owner, RemoteLink& link, Predicate predicate) {
  std::vector<LinkNodePath> leaving;
  for (const Subscriber& subscriber : subscribers_) {
    if (predicate(subscriber)) leaving.push_back(subscriber.link);
  }
  for (const LinkNodePath& subscriber : leaving) {
    actor_->remove_subscription(subscriber, {});
    forget(owner, link, subscriber);
  }
}

void ProxySubscription::replay(NodeActorBase& owner, RemoteLink& link, const ProxyPermissions& permissions) {
  if (subscribed_upstream_) return;
  remove_if(owner, link, [&permissions](const Subscriber& subscriber) {
    return !subscriber.restored && !permissions.allows(subscriber.credentials, PermissionLevel::read);
  });
  if (subscribers_.empty()) return;

  // The highest level, and of those the first link by path.
  const Subscriber& most_demanding = *std::ranges::max_element(subscribers_, [](const auto& less, const auto& more) {
    return less.qos < more.qos || (less.qos == more.qos && more.link < less.link);
  });
  // Shares the proxy's ownership: the handler keeps neither alive.
  auto on_update =
      [weak = std::weak_ptr<ProxySubscription>(std::shared_ptr<ProxySubscription>(shared_from(&owner), this))](
          const NodePath&, SubscriptionUpdate&& update, const std::error_code& error) {
        if (const auto self = weak.lock(); self && !error) self->on_update(update);
      };
  link.send([path = link.remote_path(owner.get_path()), qos = most_demanding.qos,
             permit = most_demanding.credentials.permit,
             on_update](ILinkActor& link) { link.subscribe_request(path, qos, permit, on_update, {}); });
  subscribed_upstream_ = true;
}

void ProxySubscription::remove(const NodeActorBase& owner, RemoteLink& link, const LinkNodePath& subscriber) {
  if (!actor_) return;
  actor_->remove_subscription(subscriber, {});
  forget(owner, link, subscriber);
}

void ProxySubscription::forget(const NodeActorBase& owner, RemoteLink& link, const LinkNodePath& subscriber) {
  SYLVAN_DEBUG(l2, "ProxySubscription", "Remove child subscription", link.root_path(), owner.get_path(), subscriber);
  Subscriber* known = subscribers_.find(subscriber);
  if (!known) return;
  subscribers_.erase(*known);
  if (!subscribers_.empty()) return;
  // A value that the link is no longer asked for must not be served as present to the next subscriber.
  subscribed_upstream_ = false;
  if (actor_) actor_->reset();
  link.send([path = link.remote_path(owner.get_path())](ILinkActor& link) { link.unsubscribe_request({path}, {}); });
}

void ProxySubscription::drop_volatile_subscribers(const NodeActorBase& owner, RemoteLink& link) {
  remove_if(owner, link, [](const Subscriber& subscriber) { return subscriber.qos < QoS::durable; });
  if (actor_) actor_->reset();
}

void ProxySubscription::forget_present_value() {
  if (actor_) actor_->reset();
}

void ProxySubscription::close() {
  if (actor_) actor_->close();
}

// Throws for a timestamp that cannot be read. A value that does not fit the node's type is passed on all the same.
void ProxySubscription::on_update(const SubscriptionUpdate& update) {
  SYLVAN_DEBUG(l2, "ProxySubscription", "Subscription update", actor_->get_path());
  if (!subscribed_upstream_) return;  // late for a subscription that has ended
  // The link sends again what it is not sure that we have: what it sends with an id at or below one that we have had
  // of its sequence, it has sent us before, and we have handed on.
  if (update.source_id != 0) {
    if (update.again && update.source_id <= source_mark_) return;
    source_mark_ = update.source_id;
  }
  actor_->update_value(update.value, time_helper::make_timepoint(update.ts.as_string()), update.source_id);
}

}  // namespace drovan
