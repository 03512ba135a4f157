#include <algorithm>

#include "core/logging.h"
#include "node/list_update_response.h"
#include "node/node_actor.h"
#include "node/node_builder.h"
#include "node/remote/remote_node_actor.h"

namespace drovan {
namespace {

constexpr std::string_view built_in_profiles[] = {"node", "static", "dsa/broker", "dsa/link"};

void fail(const NodeActor::PathsHandler& callback, const std::error_code& error) {
  notify(callback, std::vector<NodePath>(), error);
}

void describe(orn_sdk::NodeBuilder& builder, const NodeCreateOrSetValueDescription& node) {
  builder.make_node(node.path.get_name(), node.profile)
      .display_name(node.display_name)
      .type(node.type)
      .value(node.value)
      .timestamp(node.timestamp)
      .permission(node.permission)
      .writable(node.writable);
  if (node.serializable) builder.serializable(SerializationMode::node_and_value);
  if (node.type == ValueType::bool_ || node.type == ValueType::enum_) builder.enum_values(node.enum_values);
}

/// The new children of `parent` with their actors. If this throws, none is attached.
auto attach(const std::shared_ptr<Node>& parent, const orn_sdk::NodeBuilder& builder,
            const NodeActor::ActorFactory& make_actor) {
  const auto nodes = NodeBuilder::add_nodes(parent, builder);
  std::vector<std::pair<std::shared_ptr<Node>, std::shared_ptr<NodeActorBase>>> served;
  try {
    for (const auto& node : nodes) served.emplace_back(node, make_actor(node));
  } catch (...) {
    for (const auto& node : nodes) parent->remove_child(node->get_name());
    throw;
  }
  return served;
}

}  // namespace

void NodeActor::add_nodes(orn_sdk::NodeBuilder builder, PathsHandler callback) {
  const auto profiles = missing_profiles(builder);
  if (profiles.empty()) return add_local_nodes(std::move(builder), std::move(callback));
  add_profiles(profiles, std::move(builder), std::move(callback));
}

std::vector<std::string> NodeActor::missing_profiles(const orn_sdk::NodeBuilder& builder) const {
  std::vector<std::string> missing;
  for (const auto& node : builder.get_nodes()) {
    if (std::ranges::count(built_in_profiles, node.profile) != 0) continue;
    if (!missing.empty() && missing.back() == node.profile) continue;
    if (!system().get_actor_as<NodeActor>(profiles_path() / node.profile)) missing.push_back(node.profile);
  }
  return missing;
}

void NodeActor::add_profiles(const std::vector<std::string>& profiles, orn_sdk::NodeBuilder builder,
                             PathsHandler callback) {
  const auto parent = system().get_actor_as<NodeActor>(profiles_path());
  if (!parent) return fail(callback, orn_error::path_not_found);
  orn_sdk::NodeBuilder profile_nodes(profiles_path());
  const auto refusal = notify([&] {
    for (const auto& profile : profiles) profile_nodes.make_node(profile, "static");
  });
  if (refusal) return fail(callback, refusal);

  auto resume = [self = shared_from(this), builder = std::move(builder), callback = std::move(callback)](
                    const auto&, const std::error_code& error) mutable {
    if (error) return fail(callback, error);
    if (!self->missing_profiles(builder).empty()) return fail(callback, orn_error::path_not_found);
    post_call(self, &NodeActor::add_local_nodes, std::move(builder), std::move(callback));
  };
  post_call(parent, &NodeActor::add_nodes, std::move(profile_nodes), std::move(resume));
}

void NodeActor::add_local_nodes(orn_sdk::NodeBuilder builder, PathsHandler callback) {
  const auto make_actor = [this](const std::shared_ptr<Node>& child) {
    return std::make_shared<NodeActor>(system(), child);
  };
  add_nodes_internal(std::move(builder), make_actor, std::move(callback));
}

void NodeActor::add_remote_nodes(orn_sdk::NodeBuilder builder, const DsId& dsid,
                                 const std::shared_ptr<NodePermissionHandler>& permission_handler,
                                 PathsHandler callback) {
  const auto make_actor = [this, dsid, permission_handler](const std::shared_ptr<Node>& child) {
    return std::make_shared<RemoteNodeActor>(system(), child, dsid, permission_handler);
  };
  add_nodes_internal(std::move(builder), make_actor, std::move(callback));
}

void NodeActor::add_nodes_internal(orn_sdk::NodeBuilder builder, ActorFactory make_actor, PathsHandler callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "Add nodes to", get_path());
  if (removed_) return fail(callback, orn_error::path_not_found);
  // No request could reach a deeper node, and the tree's file could not hold one that it reads back.
  if (!builder.get_nodes().empty() && segments_of(get_path().to_string()) >= max_path_segments) {
    return fail(callback, broker_error::path_too_deep);
  }
  for (const auto& node : builder.get_nodes()) {
    const auto leaving = leaving_.find(node.name);
    if (leaving == leaving_.end()) continue;
    leaving->second.emplace_back([this, builder = std::move(builder), make_actor = std::move(make_actor),
                                  callback = std::move(callback)]() mutable {
      add_nodes_internal(std::move(builder), std::move(make_actor), std::move(callback));
    });
    return;
  }
  std::vector<NodePath> created;
  const auto error = notify([&] { created = create_children(builder, make_actor); });
  notify(callback, created, error);
}

std::vector<NodePath> NodeActor::create_children(const orn_sdk::NodeBuilder& builder, const ActorFactory& make_actor) {
  std::vector<NodePath> paths;
  std::vector<std::shared_ptr<Actor>> actors;
  const bool hands_down_permissions = !effective_permissions_.same_as(PermissionList());
  for (auto& [node, actor] : attach(node_, builder, make_actor)) {
    save(*node);
    const auto& child = children_[node->get_name()] = {node->get_list_description(), std::move(actor)};
    child.actor->init();
    // From here the node belongs to its own mailbox. These calls are ahead of any request, as it is not registered yet.
    if (hands_down_permissions) {
      post_call(child.actor, &NodeActorBase::set_permission_list, Groups{":config"}, effective_permissions_, true,
                empty_callback);
    }
    check_pending_subscriptions(child);
    actors.push_back(child.actor);
    paths.push_back(node->get_path());
  }
  if (actors.empty()) return paths;
  system().add_actor(std::move(actors));
  // A lister has the rest already: sending the whole list for each child would cost it the square of the children.
  Variant::ArrayType rows;
  for (const NodePath& path : paths)
    ListUpdateResponse::add_child_row(rows, children_.find(path.get_name())->description);
  if (!rows.empty()) send_to_listers(std::move(rows));
  return paths;
}

void NodeActor::remove_child_node(const NodePath& path, Callback callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "remove_child_node", path);
  const auto name = path.get_name();
  if (const auto leaving = leaving_.find(name); leaving != leaving_.end() && !leaving->second.empty()) {
    // It is meant for the child that is waiting to be added.
    leaving->second.emplace_back([this, path, callback = std::move(callback)] { remove_child_node(path, callback); });
    return;
  }
  const auto* child = children_.find(name);
  if (!child) {
    SYLVAN_LOG(error, broker_error::child_not_found, "node list description", name, get_path());
    notify(callback, broker_error::child_not_found);
    return;
  }
  const auto actor = child->actor;
  children_.erase(name);
  node_->remove_child(name);
  remove_lists(name);
  for (const auto& [below, subscriber] : pending_.forget_child(name)) settle_above(below, subscriber);
  leaving_.try_emplace(name);
  post_call(actor, &NodeActorBase::remove,
            [self = shared_from(this), name, callback = std::move(callback)](const std::error_code&) {
              post_call(self, &NodeActor::on_child_removed, name, callback);
            });
}

void NodeActor::on_child_removed(const std::string& name, const Callback& callback) {
  auto waiting = std::move(leaving_.extract(name).mapped());
  notify(callback, std::error_code());
  for (; !waiting.empty(); waiting.pop_front()) {
    if (const auto again = leaving_.find(name); again != leaving_.end()) {
      again->second = std::move(waiting);
      return;
    }
    waiting.front()();
  }
}

void NodeActor::create_node_or_set_value(NodeCreateOrSetValueDescription description, PathHandler callback) {
  description.timestamp = time_or_now(description.timestamp);
  if (children_.contains(description.path.get_name()))
    return set_child_value(std::move(description), std::move(callback));
  orn_sdk::NodeBuilder builder(get_path());
  if (const auto refusal = notify(describe, builder, description)) {
    notify(callback, description.path, refusal);
    return;
  }
  add_nodes(std::move(builder), [this, description = std::move(description), callback = std::move(callback)](
                                    const auto& created, const std::error_code& error) mutable {
    // Success always comes in this actor's mailbox. Without a new node, another call has got there first.
    if (!error && created.empty()) return set_child_value(std::move(description), std::move(callback));
    notify(callback, description.path, error);
  });
}

void NodeActor::set_child_value(NodeCreateOrSetValueDescription description, PathHandler callback) {
  const auto* child = children_.find(description.path.get_name());
  const auto actor = child ? std::dynamic_pointer_cast<NodeActor>(child->actor) : nullptr;
  auto report = [path = description.path, callback = std::move(callback)](const std::error_code& error) {
    notify(callback, path, error);
  };
  if (!actor) return report(orn_error::path_not_found);
  post_call(actor, &NodeActor::set_value, std::move(description.value), description.timestamp, std::move(report));
}

void NodeActor::enumerate_children(PathsHandler callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "enumerate_children", get_path());
  std::vector<NodePath> paths;
  paths.reserve(children_.size());
  for (const auto& child : children_.values()) paths.push_back(child.actor->get_path());
  notify(callback, paths, std::error_code());
}

void NodeActor::update_child_description(const std::string& name, NodeListDescription description, Callback callback) {
  SYLVAN_DEBUG(l2, "NodeActor", "Updating child description", name);
  if (auto* child = children_.find(name)) {
    auto actor = std::move(child->actor);
    children_.erase(name);
    const Child& renewed = children_[name] = {std::move(description), std::move(actor)};
    Variant::ArrayType rows;
    ListUpdateResponse::add_child_row(rows, renewed.description);
    if (!rows.empty()) send_to_listers(std::move(rows));
  }
  notify(callback, std::error_code());
}

}  // namespace drovan
