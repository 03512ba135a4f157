#pragma once

// The interfaces through which the engine's subsystems call each other. Unless it says otherwise, an operation runs
// in its actor's mailbox: reach it with `ISystem::call_actor` or `post_call`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/actor.h"
#include "core/callback.h"
#include "core/enums.h"
#include "core/variant.h"

namespace veltra::orn_sdk {
struct InvokeResponse;
struct ListResponse;
struct SubscriptionUpdate;
}  // namespace veltra::orn_sdk

namespace drovan {

class ForwardStream;
struct Message;
class PermissionList;
class Stream;
class ISubscriptionActor;
class ValueChannel;

/// The permission groups of the link that makes a request.
using Groups = std::vector<std::string>;

using ListHandler = std::function<void(veltra::orn_sdk::ListResponse&&, const std::error_code&)>;
using InvokeHandler = std::function<void(veltra::orn_sdk::InvokeResponse&&, const std::error_code&)>;
using UpdateHandler =
    std::function<void(const NodePath&, veltra::orn_sdk::SubscriptionUpdate&&, const std::error_code&)>;
/// Gets the outcome of a set or a remove, and the peer's error object when it sent one (null otherwise).
using ReplyHandler = std::function<void(const std::error_code&, const Variant& error)>;
/// Learns that a link has come or gone, and calls `done`, from any thread, when it has dealt with that.
using ConnectionObserver = std::function<void(const LinkNodePath& link, bool connected, Done done)>;
using PermissionListHandler = std::function<void(const PermissionList&, const std::error_code&)>;

/// The only writer of one link's connection, registered at the link's `LinkNodePath`.
///
/// Handlers and observers run in this actor's mailbox. A request that is pending when the link drops, or is made
/// while it is down, ends with `broker_error::link_disconnected`.
class ILinkActor : public Actor {
 public:
  using Actor::Actor;

  /// For any thread.
  virtual const LinkNodePath& get_link_path() const = 0;
  /// Takes the subscription values for the present connection; a closed channel while there is none. For any thread.
  virtual std::shared_ptr<ValueChannel> value_channel() const = 0;
  /// Whether the peer of the present connection serves nodes, so that requests may go to it. For any thread.
  virtual bool peer_is_responder() const = 0;
  /// The number of the present connection, never 0; 0 while there is none. For any thread.
  virtual std::uint64_t connection() const = 0;

  /// While the link is down, or when the message is for another connection, drops it and leaves `callback` uncalled.
  virtual void send_message(Message&& message, Callback callback) = 0;
  /// Sends the response that closes `stream`, which leaves the registry of open streams at once. Its owner sends it
  /// and knows, so it is not told, as `IStreamActor::remove_stream` would tell it.
  virtual void send_closing_response(Message&& message, const std::shared_ptr<ForwardStream>& stream) = 0;

  /// `stream` learns the rid under which its request goes out.
  virtual void list_request(const NodePath& path, PermissionLevel permit, const std::shared_ptr<Stream>& stream,
                            ListHandler handler) = 0;
  virtual void invoke_request(const NodePath& path, Variant params, PermissionLevel permit,
                              const std::shared_ptr<Stream>& stream, InvokeHandler handler) = 0;
  /// Replaces an earlier subscription of the same path.
  virtual void subscribe_request(const NodePath& path, QoS qos, PermissionLevel permit, UpdateHandler on_update,
                                 Callback callback) = 0;
  virtual void unsubscribe_request(const std::vector<NodePath>& paths, Callback callback) = 0;
  virtual void set_request(const NodePath& path, Variant value, PermissionLevel permit, ReplyHandler handler) = 0;
  virtual void remove_request(const NodePath& path, PermissionLevel permit, ReplyHandler handler) = 0;
  /// Closes the list or invoke that went out for `stream`; its handler is not called again.
  virtual void close_stream(const std::shared_ptr<Stream>& stream, Callback callback) = 0;

  /// Replaces the observer with the same key. While the link is down, the new one hears so at once.
  virtual void add_connection_observer(const NodePath& key, ConnectionObserver observer) = 0;
  /// The same for a subscription actor, which hears through its own `on_connected` and `on_disconnected`, and
  /// nothing once it has gone. Every subscribed node has one, so it is kept in much less than a function.
  virtual void add_subscription_observer(const NodePath& key, std::weak_ptr<ISubscriptionActor> observer) = 0;
  /// Removes either kind.
  virtual void remove_connection_observer(const NodePath& key) = 0;

  virtual void on_ack(std::uint32_t msg_id) = 0;
  /// Both complete when every connection observer has.
  virtual void on_connected(Callback callback) = 0;
  virtual void on_disconnected(Callback callback) = 0;
};

/// The lists and invokes that one link's peer has open, registered at `LinkNodePath::get_stream_path()`.
///
/// The node actor nearest to a stream's path gets `on_close_stream` for every stream that leaves the registry.
class IStreamActor : public Actor {
 public:
  using Actor::Actor;

  /// Closes an older stream with the same rid, in a call of its own. Never waits itself (see
  /// `Mailbox::post_nonblocking`).
  virtual void add_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) = 0;
  virtual void close_stream(std::uint32_t rid, Callback callback) = 0;
  virtual void close_all_streams(Callback callback) = 0;
  /// Forgets a stream that has ended by itself. A newer stream with the same rid stays.
  virtual void remove_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) = 0;
};

/// The actor of a node, local or a proxy, registered at the node's path.
///
/// A request goes to the actor nearest to its `path`, which may be an ancestor. `permit` is the highest level that
/// the request may use. Except for subscriptions, the actor answers `requester` itself.
class NodeActorBase : public Actor {
 public:
  using Actor::Actor;

  /// Called by the creator, before it registers the actor.
  virtual void init() = 0;

  virtual void list(const Groups& groups, const LinkNodePath& requester, const NodePath& path, std::uint32_t rid,
                    PermissionLevel permit, Callback callback) = 0;
  virtual void invoke(const Groups& groups, const LinkNodePath& requester, const NodePath& path, std::uint32_t rid,
                      Variant params, PermissionLevel permit, Callback callback) = 0;
  virtual void on_close_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) = 0;

  virtual void subscribe(const Groups& groups, const NodePath& path, const LinkNodePath& subscriber, std::uint32_t sid,
                         QoS qos, PermissionLevel permit, Callback callback) = 0;
  virtual void unsubscribe(const NodePath& path, const LinkNodePath& subscriber, Callback callback) = 0;
  /// Drops the link's subscriptions to paths that do not exist yet.
  virtual void purge_pending_subscriptions(const LinkNodePath& subscriber) = 0;
  /// From the subscription actor of `path`, directly: a disconnect has ended this subscription.
  virtual void on_subscriber_dropped(const NodePath& path, const LinkNodePath& subscriber) = 0;

  virtual void set_value_from_set(const Groups& groups, const NodePath& path, const LinkNodePath& requester,
                                  std::uint32_t rid, Variant value, PermissionLevel permit, Callback callback) = 0;
  virtual void set_config(const Groups& groups, const NodePath& path, const LinkNodePath& requester, std::uint32_t rid,
                          const std::string& key, Variant value, PermissionLevel permit, Callback callback) = 0;
  virtual void remove_config(const Groups& groups, const LinkNodePath& requester, std::uint32_t rid,
                             const std::string& key, PermissionLevel permit, Callback callback) = 0;

  /// Sets the node's own list or, unchecked, the one that it has `inherited` from its parent.
  virtual void set_permission_list(const Groups& groups, const PermissionList& list, bool inherited,
                                   Callback callback) = 0;
  virtual void get_permission_list(const Groups& groups, PermissionListHandler handler) = 0;

  /// Completes when the node and everything below it are gone.
  virtual void remove(Callback callback) = 0;
};

/// Fans one node's values out to its subscribers. Its path is its node's.
///
/// It shares the mailbox of its node's actor, which calls it directly; it is reached only through that actor and
/// through what it hands to links (receipts, observers), so it takes no place in the registry.
class ISubscriptionActor : public Actor {
 public:
  using Actor::Actor;

  virtual void add_subscription(const LinkNodePath& subscriber, std::uint32_t sid, QoS qos, Callback callback) = 0;
  virtual void remove_subscription(const LinkNodePath& subscriber, Callback callback) = 0;
  virtual void update_value(const Variant& value, std::chrono::system_clock::time_point time) = 0;
  /// The subscriber has acknowledged the values up to `val_id`.
  virtual void commit(const LinkNodePath& subscriber, std::uint64_t val_id) = 0;
  virtual void on_disconnected(const LinkNodePath& subscriber, Done done) = 0;
  virtual void on_connected(const LinkNodePath& subscriber, Done done) = 0;
  virtual void on_hold(const LinkNodePath& subscriber) = 0;
  virtual void on_resume(const LinkNodePath& subscriber) = 0;

  /// Shared ownership of this actor: its own, unless it is a part of another actor, whose ownership it then shares.
  virtual std::shared_ptr<ISubscriptionActor> share() {
    return std::static_pointer_cast<ISubscriptionActor>(shared_from_this());
  }
};

inline std::shared_ptr<ISubscriptionActor> shared_from(ISubscriptionActor* actor) { return actor->share(); }

/// Tells `observer`, unless it has gone, that the link has come or gone; calls `done` when it has dealt with that.
inline void tell_connection(const std::weak_ptr<ISubscriptionActor>& observer, const LinkNodePath& link, bool connected,
                            Done done) {
  if (const auto actor = observer.lock()) {
    post_call(actor, connected ? &ISubscriptionActor::on_connected : &ISubscriptionActor::on_disconnected, link,
              std::move(done));
  } else {
    notify(done);
  }
}

namespace KPI {
enum class Indicator : std::uint32_t {
  messages_in_per_second = 1,
  messages_out_per_second = 2,
  data_in_per_second = 4,
  data_out_per_second = 8,
};
}  // namespace KPI

/// Counts the traffic of all links, registered at "/@statistics".
class IStatisticsActor : public Actor {
 public:
  using Actor::Actor;

  /// Both are for any thread.
  virtual void add_message_out(std::uint64_t bytes) = 0;
  virtual void add_message_in(std::uint64_t bytes) = 0;

  /// Publishes the counts and starts them again from zero.
  virtual void reset_and_add() = 0;
  virtual void subscribe(KPI::Indicator indicator) = 0;
  virtual void unsubscribe(KPI::Indicator indicator) = 0;
};

}  // namespace drovan
