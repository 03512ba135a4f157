#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/actor_interfaces.h"
#include "core/ordered_index.h"
#include "core/system.h"
#include "node/node.h"
#include "node/orn_node_builder.h"
#include "node/orn_node_updater.h"
#include "node/pending_subscriptions.h"
#include "node/permission_list.h"

namespace drovan {

class ActionResultStream;
class DsId;
class ListStream;
class NodePermissionHandler;
class SubscriptionActor;

/// Serves one node of a local tree, to the program that owns it and to peers.
///
/// Every operation calls its callback once, in this actor's mailbox or in that of another node, unless the System
/// stops first. After `remove`, whatever would change the node or open a stream ends with `orn_error::path_not_found`.
class NodeActor : public NodeActorBase {
 public:
  using PathsHandler = std::function<void(const std::vector<NodePath>&, const std::error_code&)>;
  using PathHandler = std::function<void(const NodePath&, const std::error_code&)>;
  using ValueHandler = std::function<void(const Variant&, const std::error_code&)>;
  using InfoHandler = std::function<void(const NodeInfo&, const std::error_code&)>;
  /// Makes the actor of a new child, neither initialised nor registered.
  using ActorFactory = std::function<std::shared_ptr<NodeActorBase>(const std::shared_ptr<Node>& child)>;

  NodeActor(ISystem& system, std::shared_ptr<Node> node);
  ~NodeActor() override;

  /// An initialised actor for the root "/", for a System's init function to return.
  static std::shared_ptr<NodeActor> create_root(ISystem& system, std::string profile = "node");

  const NodePath& get_path() const override { return node_->get_path(); }
  void init() override;

  // For the program. Nothing here checks permissions.

  /// Creates all the described children or none, after any nodes that their profiles need under "/defs/profile".
  /// Names that are taken are left out of the result; one that is being removed is waited for.
  void add_nodes(orn_sdk::NodeBuilder builder, PathsHandler callback);
  /// Mounts links: each described child is served by a proxy of the link whose actor is already registered at the
  /// child's path. `permission_handler` may be empty.
  void add_remote_nodes(orn_sdk::NodeBuilder builder, const DsId& dsid,
                        const std::shared_ptr<NodePermissionHandler>& permission_handler, PathsHandler callback);
  /// Completes when the child's whole subtree is gone; `broker_error::child_not_found` if there is no such child.
  void remove_child_node(const NodePath& path, Callback callback);
  /// For the actor of the parent of `description.path`.
  void create_node_or_set_value(NodeCreateOrSetValueDescription description, PathHandler callback);
  void update_node(const orn_sdk::NodeUpdater& updater, Callback callback);
  /// Fails as `store_value` does: a node that is gone, has no value type or takes no such value, or a value past the
  /// bound of one value or of all that are saved.
  void set_value(Variant value, Node::TimePoint time, Callback callback);

  void get_value(ValueHandler callback);
  void get_config(const std::string& key, ValueHandler callback);
  void get_attribute(const std::string& key, ValueHandler callback);
  void get_node_info(InfoHandler callback);
  /// In the order of the list rows.
  void enumerate_children(PathsHandler callback);

  // For children.

  /// Takes a subscription that the parent had waiting for this node or one below it.
  void subscribe_handed_down(PendingSubscriptions::Entry entry, Callback callback);
  /// A subscription that was handed down through this node waits below it no longer.
  void settle_pending(const NodePath& path, const LinkNodePath& subscriber);
  /// Takes the subscriptions to a removed node below this one, and those that waited below it, to wait here for a
  /// node of their path.
  void adopt_subscriptions(std::vector<PendingSubscriptions::Entry> entries);

  /// Moves the child's row to the end. Ignored for a child that has been removed.
  void update_child_description(const std::string& name, NodeListDescription description, Callback callback);

  // For peers.

  /// Below "/defs/profile" it sends a placeholder and does not call back.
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
  void set_permission_list(const Groups& groups, const PermissionList& list, bool inherited,
                           Callback callback) override;
  void get_permission_list(const Groups& groups, PermissionListHandler handler) override;

  /// For the parent, which detaches the node itself.
  void remove(Callback callback) override;

 private:
  struct Child {
    NodeListDescription description;
    std::shared_ptr<NodeActorBase> actor;
  };

  /// One request of a peer, and the ways to end it.
  struct Reply {
    void close(const std::error_code& outcome = {}) const;
    void fail(const std::error_code& error) const;
    void deny() const;

    const NodeActor& actor;
    const LinkNodePath& requester;
    std::uint32_t rid;
    const Callback& callback;
  };

  // node_actor.cpp
  std::error_code store_value(Variant&& value, Node::TimePoint time);
  /// Calls `then` in this mailbox once the value just stored is on disk, where every change is saved at once; at once
  /// otherwise.
  void once_saved(Callback then);
  void save(const Node& node);

  // node_actor_children.cpp
  std::vector<std::string> missing_profiles(const orn_sdk::NodeBuilder& builder) const;
  void add_profiles(const std::vector<std::string>& profiles, orn_sdk::NodeBuilder builder, PathsHandler callback);
  void add_local_nodes(orn_sdk::NodeBuilder builder, PathsHandler callback);
  void add_nodes_internal(orn_sdk::NodeBuilder builder, ActorFactory make_actor, PathsHandler callback);
  std::vector<NodePath> create_children(const orn_sdk::NodeBuilder& builder, const ActorFactory& make_actor);
  void on_child_removed(const std::string& name, const Callback& callback);
  void set_child_value(NodeCreateOrSetValueDescription description, PathHandler callback);

  // node_actor_lists.cpp
  bool register_stream(const std::shared_ptr<ForwardStream>& stream, Done then);
  void update_list(const ListStream& stream);
  void update_lists();
  void remove_lists(const std::string& name);
  Variant list_rows() const;
  void send_to_listers(Variant rows);
  void close_streams();

  // node_actor_subscriptions.cpp
  /// Whether the subscription may still wait for its node below this one.
  bool take_subscription(PendingSubscriptions::Entry entry, Callback callback);
  bool hand_down(const Child& child, PendingSubscriptions::Entry entry, Callback callback);
  void settle_above(const NodePath& path, const LinkNodePath& subscriber) const;
  void check_pending_subscriptions(const Child& child);
  void report_last_subscriber();
  void hand_over_subscriptions();

  // node_actor_requests.cpp
  bool serves(const NodePath& path) const { return !removed_ && path == get_path(); }
  void invoke_internal(const std::shared_ptr<ActionResultStream>& stream, const Variant& params,
                       const Callback& callback);
  void change_config(const Reply& reply, const std::string& key, std::optional<Variant> value);

  const std::shared_ptr<Node> node_;
  std::unique_ptr<SubscriptionActor> subscription_;
  OrderedIndex<std::string, Child> children_;
  /// The children whose removal is under way, each with the operations that wait for it.
  std::unordered_map<std::string, std::deque<Done>> leaving_;
  OrderedIndex<const ForwardStream*, std::shared_ptr<ListStream>> lists_;
  OrderedIndex<const ForwardStream*, std::shared_ptr<ActionResultStream>> invocations_;
  PendingSubscriptions pending_;
  /// The groups under which each subscriber of the node was admitted, to be admitted again by its next node.
  std::unordered_map<LinkNodePath, Groups, LinkNodePath::Hash> grants_;
  PermissionList inherited_permissions_;
  PermissionList own_permissions_;
  PermissionList effective_permissions_;
  const bool serialize_values_;
  const bool saves_at_once_;
  bool subscribed_ = false;  // what the subscribe handler was last told
  bool removed_ = false;
  std::uint64_t saved_bytes_ = 0;  // of its value, which the process's quota of saved values counts
};

/// "/defs/profile", the parent of the nodes that stand for profiles.
const NodePath& profiles_path();

}  // namespace drovan
