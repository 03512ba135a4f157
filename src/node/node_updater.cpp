#include "node/node_updater.h"

#include "core/logging.h"
#include "node/action_configs.h"

namespace drovan {
namespace {

using Update = orn_sdk::NodeUpdater::NodeUpdateDescription;
using Entries = std::map<std::string, Variant>;
using Keys = std::set<std::string>;

template <class View>
void check_keys(const Entries& written, const Keys& removed) {
  for (const auto& entry : written) typename View::Key{entry.first};
  for (const auto& key : removed) typename View::Key{key};
}

/// Returns whether anything was written, changed or not, or removed.
template <class View>
bool apply_entries(View& view, const Entries& written, const Keys& removed) {
  bool touched = !written.empty();
  for (const auto& [key, value] : written) view.add_or_update(key, value);
  for (const auto& key : removed) touched |= view.remove(key);
  return touched;
}

std::string updated_type(const Node& node, const Update& update) {
  if (!update.type && !update.enum_values) return node.get_value_type();
  return value_type_to_string(update.type.value_or(node.get_value_type_kind()), update.enum_values.value_or(""));
}

/// Returns whether one of the fields changed, all of which the parent's list shows.
bool apply_fields(Node& node, const Update& update, const std::string& type) {
  bool changed = false;
  const auto apply = [&](const auto& wanted, const auto& current, auto setter) {
    if (!wanted || *wanted == current) return;
    (node.*setter)(*wanted);
    changed = true;
  };
  apply(update.display_name, node.get_display_name(), &Node::set_display_name);
  apply(&type, node.get_value_type(), &Node::set_value_type);
  apply(update.hidden, node.is_hidden(), &Node::set_hidden);
  apply(update.permission, node.get_permission(), &Node::set_permission);
  if (update.writable && (update.writable != node.get_writable() || update.set_callback)) {
    node.set_writable(*update.writable, update.set_callback);
    changed = true;
  }
  return changed;
}

UpdateChange apply_action(Node& node, const Action* action, const Configs& rendered) {
  if (action) {
    const bool same_level = action->permission == node.get_invoke_permission();
    install_action(node, *action, rendered);
    return same_level ? UpdateChange::node_only : UpdateChange::child_description;
  }
  const bool was_invokable = node.is_invokable();
  node.set_invokable(PermissionLevel::none);
  node.remove_action();
  return was_invokable ? UpdateChange::child_description : UpdateChange::none;
}

}  // namespace

UpdateChange NodeUpdater::update_node(const std::shared_ptr<Node>& node, const orn_sdk::NodeUpdater& updater) {
  SYLVAN_DEBUG(l1, "NodeUpdater", "Update node");
  const auto& update = updater.get_description();

  // Everything that can be refused comes before the first change.
  check_keys<Configs>(update.configs, update.remove_configs);
  check_keys<Attributes>(update.attributes, update.remove_attributes);
  const auto type = updated_type(*node, update);
  const Action* action = update.action ? update.action->get() : nullptr;
  const auto rendered = action ? render_action(*action) : Configs();

  auto change = UpdateChange::none;
  if (apply_fields(*node, update, type)) change |= UpdateChange::child_description;
  if (update.on_subscribe) node->set_on_subscribe_callback(update.on_subscribe);
  if (update.action) change |= apply_action(*node, action, rendered);
  if (apply_entries(node->configs(), update.configs, update.remove_configs)) change |= UpdateChange::node_only;
  if (apply_entries(node->attributes(), update.attributes, update.remove_attributes))
    change |= UpdateChange::child_description;
  return change;
}

}  // namespace drovan
