#include "node/node_builder.h"

#include "core/logging.h"
#include "node/action_configs.h"

namespace drovan {
namespace {

Variant editor_word(const IEditor& editor) {
  Variant entries(VariantType::map);
  editor.serialize(entries);
  return entries["editor"];
}

std::shared_ptr<Node> build(const Node& parent, const orn_sdk::NodeBuilder::NodeDescription& from) {
  SYLVAN_DEBUG(l1, "NodeBuilder", "Creating node", from.name);
  auto node = NodeFactory::create_node(parent, from.name, from.profile);
  node->set_permission(from.permission);
  node->set_hidden(from.hidden);
  node->set_secret(from.secret);
  node->set_serializable(from.serializable);
  if (!from.display_name.empty()) node->set_display_name(from.display_name);
  if (from.writable != Writable::never) node->set_writable(from.writable, from.set_callback);
  if (from.on_subscribe) node->set_on_subscribe_callback(from.on_subscribe);
  if (from.type != ValueType::none) node->set_value_type(value_type_to_string(from.type, from.enum_values));
  if (!from.value.is_null()) node->set_value(from.value, time_or_now(from.timestamp));
  if (from.editor) node->configs().add_or_update("$editor", editor_word(*from.editor));
  if (from.action) install_action(*node, *from.action, render_action(*from.action));
  for (const auto& [key, value] : from.configs) node->configs().add_or_update(key, value);
  for (const auto& [key, value] : from.attributes) node->attributes().add_or_update(key, value);
  return node;
}

}  // namespace

std::vector<std::shared_ptr<Node>> NodeBuilder::add_nodes(const std::shared_ptr<Node>& parent,
                                                          const orn_sdk::NodeBuilder& builder) {
  SYLVAN_DEBUG(l1, "NodeBuilder", "Add nodes to", parent->get_path());
  std::vector<std::shared_ptr<Node>> built;
  for (const auto& description : builder.get_nodes()) built.push_back(build(*parent, description));
  std::vector<std::shared_ptr<Node>> attached;
  for (auto& node : built) {
    if (parent->add_child(node)) attached.push_back(std::move(node));
  }
  return attached;
}

}  // namespace drovan
