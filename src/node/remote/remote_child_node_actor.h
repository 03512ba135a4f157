#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/actor_interfaces.h"
#include "node/node.h"
#include "node/remote/proxy_invokes.h"
#include "node/remote/proxy_listing.h"
#include "node/remote/proxy_permissions.h"
#include "node/remote/proxy_request.h"
#include "node/remote/proxy_subscription.h"
#include "node/sparse_map.h"
#include "protocol/responses.h"

namespace drovan {

struct ListResponse;
class RemoteLink;

/// Stands for one node of a connected link: it forwards requests, caches the node's list, and serves all listers and
/// all subscribers from one list and one subscription at the link.
///
/// A proxy exists for every node that a list has named, an admitted request has reached, or the redo log holds
/// persistent subscribers of. When the link drops, the proxy stays if it has listers or subscribers, whose requests it
/// replays when the link is back; when the link removes the node, only listers and durable subscribers keep it. Their
/// queues stay with it, so an outage of the link loses none of their values.
class RemoteChildNodeActor : public NodeActorBase {
 public:
  /// `parent` owns the new proxy; a link's root has none, and shares `node` with the broker's tree. Below the root,
  /// `node` is null.
  RemoteChildNodeActor(ISystem& system, NodePath path, std::shared_ptr<Node> node, std::shared_ptr<RemoteLink> link,
                       RemoteChildNodeActor* parent);
  ~RemoteChildNodeActor() override;

  const NodePath& get_path() const override { return path_; }
  void init() override;
  void remove(Callback callback) override;

  void list(const Groups& groups, const LinkNodePath& requester, const NodePath& path, std::uint32_t rid,
            PermissionLevel permit, Callback callback) override;
  void invoke(const Groups& groups, const LinkNodePath& requester, const NodePath& path, std::uint32_t rid,
              Variant params, PermissionLevel permit, Callback callback) override;
  void on_close_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) override;

  void subscribe(const Groups& groups, const NodePath& path, const LinkNodePath& subscriber, std::uint32_t sid, QoS qos,
                 PermissionLevel permit, Callback callback) override;
  void unsubscribe(const NodePath& path, const LinkNodePath& subscriber, Callback callback) override;
  void purge_pending_subscriptions(const LinkNodePath& subscriber) override;
  void on_subscriber_dropped(const NodePath& path, const LinkNodePath& subscriber) override;

  void set_value_from_set(const Groups& groups, const NodePath& path, const LinkNodePath& requester, std::uint32_t rid,
                          Variant value, PermissionLevel permit, Callback callback) override;
  void set_config(const Groups& groups, const NodePath& path, const LinkNodePath& requester, std::uint32_t rid,
                  const std::string& key, Variant value, PermissionLevel permit, Callback callback) override;
  void remove_config(const Groups& groups, const LinkNodePath& requester, std::uint32_t rid, const std::string& key,
                     PermissionLevel permit, Callback callback) override;

  /// Attributes change only in the cache; the link never hears of them.
  void set_attribute(const Groups& groups, const LinkNodePath& requester, std::uint32_t rid, const std::string& key,
                     Variant value, PermissionLevel permit, Callback callback);
  void remove_attribute(const Groups& groups, const LinkNodePath& requester, std::uint32_t rid, const std::string& key,
                        PermissionLevel permit, Callback callback);

  void set_permission_list(const Groups& groups, const PermissionList& list, bool inherited,
                           Callback callback) override;
  void get_permission_list(const Groups& groups, PermissionListHandler handler) override;
  /// The same for the node of `path` below this one, which needs no proxy beforehand: a list can be given to a node
  /// that no request has reached yet. `orn_error::path_not_found` if the path cannot name a node of the link.
  void set_permission_list_below(const NodePath& path, const Groups& groups, const PermissionList& list,
                                 Callback callback);
  void get_permission_list_below(const NodePath& path, const Groups& groups, PermissionListHandler handler);

 protected:
  RemoteLink& link() const { return *link_; }
  /// The last segment of the path.
  std::string_view name() const;

  /// Tells the parent that what its list shows of this node may have changed.
  virtual void report_description(const NodeListDescription& description);
  /// Sends `rows` to every lister.
  void update_lists(const Variant& rows);
  /// Ends what this proxy has open at the link, which has dropped, and withdraws all proxies below it.
  void remove_all_children();
  /// Opens the lists, and then the subscriptions, that this proxy and those below it still need.
  void replay();
  /// Makes the proxies of the nodes below whose persistent subscribers are known only from the redo log, so that the
  /// link's values reach their queues before those subscribers return.
  void restore_stored_subscriptions();
  /// The link has dropped: the value held is no longer the node's. The subscribers stay, to be subscribed again when
  /// the link is back.
  void forget_present_value() { subscription_.forget_present_value(); }

 private:
  /// Found by the name that each child's own path holds. A link's root may have tens of thousands, each of them a
  /// subscribed node.
  struct ByName {
    using is_transparent = void;
    static std::string_view of(std::string_view name) { return name; }
    static std::string_view of(const std::shared_ptr<RemoteChildNodeActor>& child) { return child->name(); }
    template <class Key>
    std::size_t operator()(const Key& key) const noexcept {
      return boost::hash<std::string_view>()(of(key));
    }
    template <class Left, class Right>
    bool operator()(const Left& left, const Right& right) const noexcept {
      return of(left) == of(right);
    }
  };
  using Children = SparseSet<boost::unordered_flat_set<std::shared_ptr<RemoteChildNodeActor>, ByName, ByName>>;

  /// What a leaf that is only subscribed never needs, and so does not make: a link may have tens of thousands of them.
  struct Details {
    ProxyListing listing;
    ProxyInvokes invokes;
    /// Made on the first change; a link's root shares it with the broker's tree.
    std::shared_ptr<Node> node;
    Children children;
  };

  // The tree: remote_child_node_actor.cpp.
  Details& details();
  const Children& children() const;
  /// What the link has told of the node. Reads see an untold node until something is told, which `own_node` keeps.
  const Node& node() const;
  Node& own_node();
  RemoteChildNodeActor* find_child(std::string_view name) const;
  RemoteChildNodeActor* find_proxy(const NodePath& path);
  /// The proxy of `path`, made along with its ancestors if need be; null for a path that no node can have.
  RemoteChildNodeActor* populate_proxies(const NodePath& path);
  /// `path`, when not empty, is the path that the child will have, whose text the child then shares.
  RemoteChildNodeActor& add_proxy_node(const std::string& name, const NodePath& path = {});
  /// Whether a lister, a subscriber, an open request, a stored permission list or a proxy below still needs this one.
  bool needed() const;
  bool is_listed() const { return details_ && details_->listing.has_listers(); }
  /// Takes back this proxy and the ancestors that nothing needs any more, once a request has ended.
  void prune();
  /// After the node's list has closed: takes back the children that only the list needed, and what it cached.
  void end_listing();
  void remove_child_node(const std::string& name);
  /// The node is gone for now. Returns whether the proxy still has a reason to stay.
  bool withdraw(const std::error_code& reason);
  void withdraw_children(const std::error_code& reason);
  void unregister();
  void collect(std::vector<RemoteChildNodeActor*>& proxies);

  // Admission: remote_permissions.cpp.
  /// Merges `list` with the node's own, and hands the result down to the proxies below.
  void inherit(const PermissionList& list);
  /// Refuses the caller unless it is allowed.
  bool admit(const Credentials& credentials, PermissionLevel needed, const Caller& caller);
  /// The proxy of `path`, if it admits the caller; otherwise the caller has been refused.
  RemoteChildNodeActor* reach(const NodePath& path, const Credentials& credentials, PermissionLevel needed,
                              const Caller& caller);

  // Lists, and what their answers do to the cache: remote_lists.cpp, remote_list_response.cpp.
  void list_internal(Credentials credentials, const Caller& caller);
  void do_list(PermissionLevel permit);
  void replay_list();
  Variant cached_rows();
  void update_child_description(const NodeListDescription& description);
  void process_list_response(veltra::orn_sdk::ListResponse&& response, const std::error_code& error);
  /// False if the link names more children than are kept: those past the bound are left out. Adds the rows that
  /// changed to `changes`. A `fresh` answer replaces the configs and attributes that the cache holds.
  bool apply(ListResponse&& rows, bool fresh, Variant::ArrayType& changes);
  void apply_child(NodeListDescription description, Variant::ArrayType& changes);

  // Subscriptions, invokes, sets and removes: remote_subscriptions.cpp, remote_requests.cpp.
  void subscribe_internal(Credentials credentials, const LinkNodePath& subscriber, std::uint32_t sid, QoS qos,
                          const Callback& callback);
  /// Lists the node at the link, unless its open list is still to answer, and judges the invoke once it knows the
  /// node's invoke level: what decides a right must not depend on which other requests keep the cache alive.
  void invoke_once_described(Credentials credentials, Variant params, Caller caller);
  /// Judges the invokes that waited for the node's description, or refuses them for `error`.
  void decide_invokes(const std::error_code& error);
  void judge_invoke(const Credentials& credentials, Variant params, const Caller& caller);
  void forward_invoke(Variant params, PermissionLevel permit, const Caller& caller);
  void process_invoke_response(ForwardStream& stream, InvokeResponse&& response, const std::error_code& error);
  /// The link's actor, or null when the link is down or serves no nodes, and the caller has been refused.
  std::shared_ptr<ILinkActor> connected_link(const Caller& caller) const;
  /// Relays the link's answer, and counts the request as open until then.
  ReplyHandler relay_reply(Caller caller);
  /// The requester's present connection, to which the answer of its request belongs.
  std::uint64_t connection_of(const LinkNodePath& requester) const;
  void change_attribute(const Credentials& credentials, const Caller& caller, const std::string& key,
                        std::optional<Variant> value);

  const NodePath path_;
  const std::shared_ptr<RemoteLink> link_;
  RemoteChildNodeActor* parent_;
  std::unique_ptr<Details> details_;

  ProxyPermissions permissions_;
  // The flags that follow fill what the subscription side leaves of its last word.
  [[no_unique_address]] ProxySubscription subscription_;
  bool described_ = false;  // the link has said what kind of node this is
  bool removed_ = false;
  std::uint32_t open_requests_ = 0;  // sets and removals that the link has not answered yet
};

}  // namespace drovan
