#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/actor_interfaces.h"
#include "core/record_limit.h"
#include "protocol/message.h"
#include "transport/reconnect_backoff.h"

namespace drovan {

/// The requesting half of a link: it numbers requests and subscriptions, and routes what comes back to their handlers.
///
/// It belongs to the link's actor and is used only in that mailbox; others reach it through `ILinkActor`, which says
/// what the operations promise. Handlers may be empty, may throw and may make further requests.
class Requester {
 public:
  using Sender = std::function<void(Message&&)>;
  /// Runs a step of the requester's own in its mailbox after a while, unless the requester has gone by then.
  using Later = std::function<void(std::chrono::milliseconds delay, std::function<void(Requester&)> step)>;

  explicit Requester(LinkNodePath link) : link_(std::move(link)) {}

  void on_connected(Sender sender, Later later = {}) {
    sender_ = std::move(sender);
    later_ = std::move(later);
  }
  /// Ends the pending requests. Update handlers stay, since durable subscriptions go on after a reconnect.
  void on_disconnected();

  void list(const NodePath& path, PermissionLevel permit, const std::shared_ptr<Stream>& stream, ListHandler handler);
  void invoke(const NodePath& path, Variant params, PermissionLevel permit, const std::shared_ptr<Stream>& stream,
              InvokeHandler handler);
  void subscribe(const NodePath& path, QoS qos, PermissionLevel permit, UpdateHandler on_update, Callback callback);
  void unsubscribe(const std::vector<NodePath>& paths, Callback callback);
  void set(const NodePath& path, Variant value, PermissionLevel permit, ReplyHandler handler);
  void remove(const NodePath& path, PermissionLevel permit, ReplyHandler handler);
  void close(const std::shared_ptr<Stream>& stream, const Callback& callback);

  void handle_response(Response&& response);

 private:
  /// Gets each response, or an empty closing one and the reason why none will come.
  using ResponseHandler = std::function<void(Response&&, const std::error_code&)>;

  /// What values under one sid go to.
  struct Subscribed {
    NodePath path;
    /// Only the newest sid of a path has one, and the values of those that it replaces go to it too. Empty while it
    /// runs, so that it may replace or end its own subscription.
    UpdateHandler on_update;
  };

  std::uint32_t get_next_rid();
  ResponseHandler reply_to(ReplyHandler handler);
  void send_request(const std::shared_ptr<Stream>& stream, std::unique_ptr<Request> request, ResponseHandler handler);
  void send(std::unique_ptr<Request> request);
  void handle_updates(Variant& updates);
  void forget_sids(const std::vector<std::uint32_t>& sids);
  /// Sends the subscription of `path` under `sid`, and asks again with a growing wait while the peer refuses it for a
  /// reason that passes, for as long as it is the path's newest and the connection holds.
  void ask_for(const NodePath& path, std::uint32_t sid, QoS qos, PermissionLevel permit,
               std::vector<std::uint32_t> replaced, Callback callback, ReconnectBackoff backoff);
  void forget_sid(std::uint32_t sid);
  /// The newest last.
  std::vector<std::uint32_t> sids_of(const NodePath& path) const;

  const LinkNodePath link_;
  RecordLimit peer_records_{link_.get_path().to_string()};
  Sender sender_;  // empty while the link is down
  Later later_;
  std::uint32_t last_rid_ = 0;
  bool rids_have_wrapped_ = false;
  std::uint32_t next_sid_ = 0;

  // Handlers are shared so that one can replace or close itself while it runs.
  std::map<std::uint32_t, std::shared_ptr<const ResponseHandler>> pending_;
  /// Every sid that values may come under: the newest of each path, and those it replaces.
  boost::unordered_flat_map<std::uint32_t, Subscribed> subscriptions_;
  boost::unordered_flat_map<NodePath, std::uint32_t, NodePath::Hash> newest_;  // the sid of each path
  /// Counts what adds, replaces or erases an entry of `subscriptions_`, and so what may move the others.
  std::uint64_t subscription_changes_ = 0;
  /// The sids that a newer one has replaced, only until the peer has confirmed that.
  boost::unordered_flat_map<NodePath, std::vector<std::uint32_t>, NodePath::Hash> replaced_;
};

}  // namespace drovan
