#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/record_limit.h"
#include "link/opening_streams.h"
#include "link/responder_callback_repository.h"
#include "node/node_actor.h"
#include "protocol/message.h"

namespace drovan {

class PeerAccount;

/// The responding half of a link: it takes the peer's requests to the node actors, and is the program's handle on its
/// own nodes. Any thread may call any operation.
///
/// The operations on nodes are those of `NodeActor`. Where there is no local node, the callback gets
/// `orn_error::path_not_found` at once, on the caller's thread. Callbacks may be empty.
class IResponder {
 public:
  virtual ~IResponder() = default;

  virtual void add_node(orn_sdk::NodeBuilder&& builder, NodeActor::PathsHandler callback) = 0;
  virtual void remove_node(const NodePath& path, Callback callback) = 0;
  virtual void update_node(orn_sdk::NodeUpdater&& updater, Callback callback) = 0;
  virtual void create_node_or_set_value(NodeCreateOrSetValueDescription description,
                                        NodeActor::PathHandler callback) = 0;
  virtual void set_value(const NodePath& path, Variant&& value, std::chrono::system_clock::time_point time,
                         Callback callback) = 0;

  /// Proxies of other links' nodes count too.
  virtual bool exists(const NodePath& path) const = 0;
  virtual void enumerate_children(const NodePath& path, NodeActor::PathsHandler callback) = 0;
  virtual void get_value(const NodePath& path, NodeActor::ValueHandler callback) = 0;
  virtual void get_config(const NodePath& path, const std::string& key, NodeActor::ValueHandler callback) = 0;
  virtual void get_attribute(const NodePath& path, const std::string& key, NodeActor::ValueHandler callback) = 0;
  virtual void get_node_info(const NodePath& path, NodeActor::InfoHandler callback) = 0;

  /// Replaces the handler of the same path and event.
  virtual void register_callback(const NodePath& path, CallbackOn on, EventHandler handler) = 0;
  virtual void unregister_callback(const NodePath& path, CallbackOn on) = 0;

  /// Sees that the request is answered, and may move its value away. Calls `done` exactly once, when the next request
  /// may start: for an invoke once its node has taken it, otherwise before returning. Keeps `in_flight` until every
  /// node that the request goes to has taken it, so that its owner can bound what waits in node actors. False if it
  /// failed.
  virtual bool handle_request(const Groups& groups, const LinkNodePath& requester, Request& request, Done done,
                              const std::shared_ptr<const void>& in_flight) = 0;
  /// Forgets the subscriptions that do not outlast a connection.
  virtual void on_disconnected() = 0;
  /// Forgets the subscriptions of paths that have no node, whatever their level: what a peer that is away holds for
  /// nothing, when the process sheds it.
  virtual void forget_unserved() = 0;
  /// The peer's lists and invokes, which the link's stream registry keeps counted.
  virtual std::shared_ptr<OpeningStreams> streams() const = 0;
};

class Responder final : public IResponder {
 public:
  /// `account` is charged for the subscriptions that the peer has made; none charges nothing.
  explicit Responder(ISystem& system, std::shared_ptr<PeerAccount> account = nullptr);

  // responder_nodes.cpp
  void add_node(orn_sdk::NodeBuilder&& builder, NodeActor::PathsHandler callback) override;
  void remove_node(const NodePath& path, Callback callback) override;
  void update_node(orn_sdk::NodeUpdater&& updater, Callback callback) override;
  void create_node_or_set_value(NodeCreateOrSetValueDescription description, NodeActor::PathHandler callback) override;
  void set_value(const NodePath& path, Variant&& value, std::chrono::system_clock::time_point time,
                 Callback callback) override;
  bool exists(const NodePath& path) const override;
  void enumerate_children(const NodePath& path, NodeActor::PathsHandler callback) override;
  void get_value(const NodePath& path, NodeActor::ValueHandler callback) override;
  void get_config(const NodePath& path, const std::string& key, NodeActor::ValueHandler callback) override;
  void get_attribute(const NodePath& path, const std::string& key, NodeActor::ValueHandler callback) override;
  void get_node_info(const NodePath& path, NodeActor::InfoHandler callback) override;
  void register_callback(const NodePath& path, CallbackOn on, EventHandler handler) override;
  void unregister_callback(const NodePath& path, CallbackOn on) override;

  // responder.cpp
  bool handle_request(const Groups& groups, const LinkNodePath& requester, Request& request, Done done,
                      const std::shared_ptr<const void>& in_flight) override;
  void on_disconnected() override;
  void forget_unserved() override;
  std::shared_ptr<OpeningStreams> streams() const override { return opening_; }

 private:
  /// Who has asked, and under which rid.
  struct Caller {
    const Groups& groups;
    const LinkNodePath& link;
    std::uint32_t rid;
    const std::shared_ptr<const void>& in_flight;
  };

  void dispatch(const Caller& caller, Request& request, Done& done);
  void list(const Caller& caller, const ListRequest& request);
  void invoke(const Caller& caller, InvokeRequest& request, Done& done);
  void subscribe(const Caller& caller, const SubscribeRequest& request);
  void unsubscribe(const Caller& caller, const UnsubscribeRequest& request);
  void set(const Caller& caller, SetRequest& request);
  void remove(const Caller& caller, const RemoveRequest& request);

  enum class Recorded : std::uint8_t { anew, as_before, refused };
  /// Refused if it would subscribe one node too many, or one path without a node (`unserved`) too many. Takes
  /// `mutex_`. With `takes_no_new`, a node not subscribed yet is refused.
  Recorded record(Subscription subscription, bool takes_no_new, bool unserved);
  /// Whether the process is at its memory ceiling and the caller is none of the operator's links.
  bool takes_nothing_new_of(const Caller& caller) const;
  /// Why a new list or invoke is refused now, or no error. One that `lets_go` of memory passes the ceiling.
  std::error_code why_no_stream(const Caller& caller, bool lets_go) const;
  /// Under `mutex_`.
  void forget_sid_of(const NodePath& path, std::uint32_t sid);
  /// Under `mutex_`, after erasing.
  void release_spare_capacity();
  /// Under `mutex_`: what the subscriptions hold has grown by `added` and shrunk by `removed`; tells the account.
  void charge(std::size_t added, std::size_t removed);
  std::shared_ptr<NodeActorBase> nearest_node(const NodePath& path) const;
  Callback on_success_report(const NodePath& path, CallbackOn event) const;
  void close(const Caller& caller) const;
  void refuse(const Caller& caller, const std::error_code& reason) const;
  void refuse_noted(const Caller& caller, const std::error_code& reason, const NodePath& path);

  ISystem& system_;
  const std::shared_ptr<PeerAccount> account_;
  RecordLimit records_;  // of what the peer's requests cause
  const std::size_t max_streams_;
  const std::size_t max_subscriptions_;
  const std::size_t max_unserved_;  // SIZE_MAX: they are not counted apart
  /// Shared with the completions that node actors hold, which can outlive the link.
  const std::shared_ptr<ResponderCallbackRepository> callbacks_ = std::make_shared<ResponderCallbackRepository>();
  const std::shared_ptr<OpeningStreams> opening_ = std::make_shared<OpeningStreams>();

  std::mutex mutex_;  // guards what follows, and is never held during a callback
  /// What a subscription of this link is known by besides its sid, which is its key.
  struct Subscribed {
    NodePath path;
    QoS qos;
    bool operator==(const Subscribed&) const = default;
  };
  // One of each per subscribed node, held in place rather than in a node of its own.
  boost::unordered_flat_map<std::uint32_t, Subscribed> subscriptions_;       // by sid
  boost::unordered_flat_map<NodePath, std::uint32_t, NodePath::Hash> sids_;  // the newest sid of each path
  boost::unordered_flat_set<std::uint32_t> unserved_;  // the sids of paths that had no node, if they are counted
  std::size_t subscription_bytes_ = 0;                 // what the account is charged for them
  /// The actors that were handed a subscription for a path below them, each with its subscriber.
  std::unordered_map<NodePath, LinkNodePath, NodePath::Hash> pending_;
  LinkNodePath subscriber_;  // the link, once it has subscribed
};

}  // namespace drovan
