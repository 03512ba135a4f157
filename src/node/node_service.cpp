#include "node/node_service.h"

#include "node/node_actor.h"

namespace drovan {
namespace {

/// Tells `done` if there is none.
std::shared_ptr<NodeActor> find_node(ISystem& system, const NodePath& path, const Callback& done) {
  auto actor = system.get_actor_as<NodeActor>(path);
  if (!actor) notify(done, orn_error::path_not_found);
  return actor;
}

}  // namespace

void ActionReply::succeed(std::vector<Variant> row) const {
  stream_->set_result(std::make_unique<ActionValuesResult>(std::move(row)));
}

void ActionReply::fail(std::string text) const { stream_->set_result(ActionValuesResult::failure(std::move(text))); }

std::string Invocation::text_or(std::string_view parameter, const std::string& absent) const {
  const Variant* value = params.get(parameter);
  return value ? value->as_string() : absent;
}

Action ActionNode::action() const {
  Action action(level, [handler = handler](const auto& stream, const NodePath& path, const Variant& params,
                                           const std::error_code& error) {
    if (!error) handler({ActionReply(stream), path, params});
  });
  action.params = params;
  action.columns = columns;
  action.action_group = group;
  action.action_group_subtitle = subtitle;
  return action;
}

ActionParameter parameter(std::string name, ValueType type, std::string description, Variant default_value) {
  ActionParameter made(std::move(name), type);
  made.description = std::move(description);
  made.default_value = std::move(default_value);
  return made;
}

ActionParameter choice(std::string name, std::string items, Variant default_value) {
  ActionParameter made = parameter(std::move(name), ValueType::enum_, {}, std::move(default_value));
  made.enum_values = std::move(items);
  return made;
}

orn_sdk::NodeBuilder plain_node(const NodePath& path) {
  orn_sdk::NodeBuilder builder(path.get_parent_path());
  builder.make_node(path.get_name());
  return builder;
}

orn_sdk::NodeBuilder action_nodes(const NodePath& parent, const std::vector<ActionNode>& actions) {
  orn_sdk::NodeBuilder builder(parent);
  describe_actions(builder, actions);
  return builder;
}

void describe_actions(orn_sdk::NodeBuilder& builder, const std::vector<ActionNode>& actions) {
  for (const ActionNode& node : actions) {
    builder.make_node(node.name, node.profile).display_name(node.display_name).action(node.action());
  }
}

void describe_text(orn_sdk::NodeBuilder& builder, std::string name, std::string display_name, std::string_view text) {
  builder.make_node(std::move(name)).display_name(std::move(display_name)).type(ValueType::string).value(text);
}

void add_nodes(ISystem& system, orn_sdk::NodeBuilder builder, Callback done) {
  const auto parent = find_node(system, builder.get_base(), done);
  if (!parent) return;
  post_call(parent, &NodeActor::add_nodes, std::move(builder),
            [done = std::move(done)](const auto&, const std::error_code& error) { notify(done, error); });
}

void add_levels(ISystem& system, std::vector<orn_sdk::NodeBuilder> levels, Callback done) {
  if (levels.empty()) return void(notify(done, std::error_code()));
  orn_sdk::NodeBuilder first = std::move(levels.front());
  levels.erase(levels.begin());
  add_nodes(system, std::move(first),
            [&system, rest = std::move(levels), done = std::move(done)](const std::error_code& error) mutable {
              error ? void(notify(done, error)) : add_levels(system, std::move(rest), std::move(done));
            });
}

void remove_node(ISystem& system, const NodePath& path, Callback done) {
  if (const auto parent = find_node(system, path.get_parent_path(), done)) {
    post_call(parent, &NodeActor::remove_child_node, path, std::move(done));
  }
}

}  // namespace drovan
