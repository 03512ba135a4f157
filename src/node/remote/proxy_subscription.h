#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

#include "core/actor_interfaces.h"
#include "node/remote/proxy_request.h"
#include "protocol/responses.h"
#include "qos/subscriber.h"

namespace drovan {

class ProxyPermissions;
class RemoteLink;
class SubscriptionActor;

/// The subscription side of one proxy: its subscribers, the subscription actor that queues the link's values for them,
/// and the one subscription at the link that serves them all.
///
/// A member of its proxy, `owner` in the calls that take one, and used only in the proxy's mailbox; `link` is the
/// proxy's link. The handler that the link's values reach holds the proxy, not this, weakly.
class ProxySubscription {
 public:
  ProxySubscription();
  ProxySubscription(const ProxySubscription&) = delete;
  ProxySubscription& operator=(const ProxySubscription&) = delete;
  ~ProxySubscription();

  struct Subscriber {
    LinkNodePath link;
    // What follows fills the end of the credentials.
    [[no_unique_address]] Credentials credentials;
    QoS qos;
    /// Known only from the redo log: its link has not asked again since the broker started.
    bool restored = false;
  };

  bool has_subscribers() const { return !subscribers_.empty(); }
  /// Whether the subscription actor has been made: from the first subscriber on, or once the redo log was read.
  bool has_actor() const { return actor_ != nullptr; }
  /// Orders the replay of subscriptions by when they were made.
  std::uint64_t ticket() const { return ticket_; }
  void take_ticket(RemoteLink& link);

  /// Makes the subscription actor, and the entries of the persistent subscribers that its redo log knows.
  void make_actor(NodeActorBase& owner, RemoteLink& link);
  /// Adds or updates the subscriber, and subscribes at the link if need be. Returns what the subscriber is told.
  std::error_code add(NodeActorBase& owner, RemoteLink& link, const ProxyPermissions& permissions,
                      Credentials credentials, const LinkNodePath& subscriber, std::uint32_t sid, QoS qos);
  /// Ends the subscriber's subscription here, and at the link with the last one.
  void remove(const NodeActorBase& owner, RemoteLink& link, const LinkNodePath& subscriber);
  /// Forgets a subscriber whose subscription has ended already.
  void forget(const NodeActorBase& owner, RemoteLink& link, const LinkNodePath& subscriber);
  /// Subscribes at the link for the most demanding subscriber, once those that the node no longer admits are gone.
  void replay(NodeActorBase& owner, RemoteLink& link, const ProxyPermissions& permissions);
  /// Ends the subscriptions below QoS 2, whose node the link has taken away.
  void drop_volatile_subscribers(const NodeActorBase& owner, RemoteLink& link);
  /// The link has dropped: the value held is no longer the node's. The subscribers stay, to be subscribed again when
  /// the link is back.
  void forget_present_value();
  /// The link no longer has the subscription, which `replay` makes again.
  void lose_upstream() { subscribed_upstream_ = false; }
  /// The proxy is leaving the registry.
  void close();

  /// Passes a value of the link's on to the subscribers.
  void on_update(const SubscriptionUpdate& update);

 private:
  /// The link's entry, a new one if it had none.
  Subscriber& entry(const LinkNodePath& link);
  template <class Predicate>
  void remove_if(const NodeActorBase& owner, RemoteLink& link, Predicate predicate);

  std::unique_ptr<SubscriptionActor> actor_;  // from the first subscriber on, until the proxy ends
  SubscriberTable<Subscriber> subscribers_;
  std::uint64_t ticket_ = 0;
  /// The id of the newest value taken from the link's sequence of the node.
  std::uint64_t source_mark_ = 0;
  bool subscribed_upstream_ = false;  // last, so that the proxy's flags fill the rest of its word
};

}  // namespace drovan
