/*
 * Answers the actions that read and set permission lists. A call for one path goes to the actor at
 * exactly that path or, if there is none, to the proxy of the link around it, which is given the
 * full path to reach a node below itself. Both ways end in the call's reply, and a path that leads
 * nowhere fails as "Invalid path". The default list goes another way: it is stored in the options
 * and then set on the root node.
 */
#include "broker/permissions.h"

#include "broker/broker_options.h"
#include "broker/data/data.h"
#include "broker/links/link_registry.h"
#include "node/node_actor.h"
#include "node/permission_list.h"

namespace drovan {
namespace {

constexpr const char* invalid_path = "Invalid path";
const Groups as_config{std::string(config_group)};

// Tells whether a list may be set at `path`. Below "/downstream",
// `ConnsFile::can_hold_permissions` decides by the part of the path inside the link; elsewhere the
// path must lie below `data_path()`.
bool takes_list(const NodePath& path) {
  const NodePath below = path.rebase(downstream_path());
  if (below.empty()) return !path.rebase(data_path()).empty();
  NodePath in_link;
  below.get_base(in_link);
  return ConnsFile::can_hold_permissions(in_link);
}

ActionParameter list_parameter(std::string name, Variant default_value = {}) {
  return parameter(std::move(name), ValueType::string, {}, std::move(default_value)).editor(editor::TextArea());
}

}  // namespace

void Permissions::add_actions(Callback done) {
  const ActionParameter path = parameter("Path", ValueType::string);
  const ActionNode update{.name = "updatePermissions",
                          .display_name = "Update Permissions",
                          .level = PermissionLevel::config,
                          .handler = std::bind_front(&Permissions::update_permissions, this),
                          .params = {path, list_parameter("Permissions")},
                          .profile = "static"};
  const ActionNode get{.name = "getPermissions",
                       .display_name = "Get Permissions",
                       .level = PermissionLevel::read,
                       .handler = std::bind_front(&Permissions::get_permissions, this),
                       .params = {path},
                       .columns = {{"Permission", ValueType::string}},
                       .profile = "static"};
  add_nodes(system_, action_nodes("/sys", {update, get, describe_update_default()}), std::move(done));
}

// Reads the default list at the time of the call to prefill "Data", so the action has to be
// described again after a change, or its form would keep offering the old list.
ActionNode Permissions::describe_update_default() {
  return {.name = "updateDefaultPermission",
          .display_name = "Update Default Permission",
          .level = PermissionLevel::config,
          .handler = std::bind_front(&Permissions::update_default_permissions, this),
          .params = {list_parameter("Data", options_.get_default_permissions().to_string())},
          .profile = "static"};
}

void Permissions::update_permissions(const Invocation& call) {
  const NodePath path = call.text("Path");
  if (!takes_list(path)) return call.reply.fail(invalid_path);
  const auto list = PermissionList::create_from_string(call.text("Permissions"));
  if (const auto node = system_.get_actor_as<NodeActorBase>(path)) {
    post_call(node, &NodeActorBase::set_permission_list, as_config, list, false, call.reply);
    return;
  }
  const auto proxy = link_proxy_above(path);
  if (!proxy) return call.reply.fail(invalid_path);
  post_call(proxy, &RemoteChildNodeActor::set_permission_list_below, path, as_config, list,
            [reply = call.reply](const std::error_code& error) {
              // The proxy learns only later that a node is missing, so its error is turned into
              // the message that the checks above give at once.
              error == orn_error::path_not_found ? reply.fail(invalid_path) : reply(error);
            });
}

void Permissions::get_permissions(const Invocation& call) {
  const NodePath path = call.text("Path");
  const auto answer = [reply = call.reply](const PermissionList& list, const std::error_code& error) {
    if (error == orn_error::path_not_found) return reply.fail(invalid_path);
    error ? reply(error) : reply.succeed({list.to_string()});
  };
  // A node with an actor here can be read even where `takes_list` would refuse an update; only the
  // way through a proxy is checked.
  if (const auto node = system_.get_actor_as<NodeActorBase>(path)) {
    post_call(node, &NodeActorBase::get_permission_list, as_config, answer);
    return;
  }
  const auto proxy = takes_list(path) ? link_proxy_above(path) : nullptr;
  if (!proxy) return call.reply.fail(invalid_path);
  post_call(proxy, &RemoteChildNodeActor::get_permission_list_below, path, as_config, answer);
}

std::shared_ptr<RemoteChildNodeActor> Permissions::link_proxy_above(const NodePath& path) const {
  // The cast gives null when the nearest actor is of another type, which the callers report as an
  // invalid path.
  return std::dynamic_pointer_cast<RemoteChildNodeActor>(system_.get_nearest_actor(path));
}

// The list is saved before it takes effect: one that locks ":config" out could not be taken back from the root.
void Permissions::update_default_permissions(const Invocation& call) {
  const PermissionList list = PermissionList::create_from_string(call.text("Data"));
  const PermissionList previous = options_.get_default_permissions();
  // The list in force decides, not the new one: a list that denies ":config" can still be
  // installed, but the next call then stops here.
  if (!previous.check_permission(as_config, PermissionLevel::config)) {
    return call.reply(broker_error::permission_denied);
  }
  try {
    options_.set_default_permissions(list);
    options_.persist_options();
  } catch (const std::exception& failure) {
    handle_exception();
    // Storing may fail after the options have changed, so the old list is put back and memory
    // agrees with the running nodes, which have not been touched yet.
    options_.set_default_permissions(previous);
    return call.reply.fail(failure.what());
  }

  const ActionNode action = describe_update_default();
  orn_sdk::NodeUpdater updater(call.path / action.name);
  updater.action(action.action());
  // The count must match the calls below that are handed `applied`: with a third call and a count
  // of 2, the reply could go out before all are done.
  const Countdown applied(2, [reply = call.reply] { reply.succeed(); });
  system_.call_actor("/", &NodeActorBase::set_permission_list, as_config, list, false, applied);
  system_.call_actor(updater.get_path(), &NodeActor::update_node, updater, applied);
}

}  // namespace drovan
