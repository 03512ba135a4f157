#pragma once

// What the services that offer nodes and actions of their own have in common.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/callback.h"
#include "node/orn_node_builder.h"

namespace drovan {

class ISystem;

/// Answers one invocation with one row or an error. Copies may be kept and used from any thread; the first answer
/// counts.
class ActionReply {
 public:
  explicit ActionReply(std::shared_ptr<orn_sdk::ActionResultStream> stream) : stream_(std::move(stream)) {}

  void succeed(std::vector<Variant> row = {}) const;
  void fail(std::string text) const;
  /// As a `Callback`: an empty row, or the error's message.
  void operator()(const std::error_code& error) const { error ? fail(error.message()) : succeed(); }

 private:
  std::shared_ptr<orn_sdk::ActionResultStream> stream_;
};

/// What an action's handler is given, valid during the call. An exception that leaves the handler is logged and
/// answered with "Error invoking method".
struct Invocation {
  /// Both throw `orn_error::illegal_variant_operation` for a value that is no string; the first also for none.
  const std::string& text(std::string_view parameter) const { return params[parameter].as_string(); }
  std::string text_or(std::string_view parameter, const std::string& absent) const;

  ActionReply reply;
  const NodePath& path;  ///< The node acted on: the parent of the action's node.
  const Variant& params;
};

/// One row of a table of actions.
struct ActionNode {
  Action action() const;

  std::string name;
  std::string display_name;
  PermissionLevel level;
  std::function<void(const Invocation&)> handler;
  std::vector<ActionParameter> params;
  std::vector<ActionColumn> columns;
  std::string group;  ///< The menu in which a client shows the action, as its entry `subtitle`.
  std::string subtitle;
  std::string profile = "node";
};

ActionParameter parameter(std::string name, ValueType type, std::string description = {}, Variant default_value = {});
/// `items` are comma-separated.
ActionParameter choice(std::string name, std::string items, Variant default_value = {});

/// One node without a value at `path`.
orn_sdk::NodeBuilder plain_node(const NodePath& path);
/// One node for each action.
orn_sdk::NodeBuilder action_nodes(const NodePath& parent, const std::vector<ActionNode>& actions);

// These append to `builder`.

void describe_actions(orn_sdk::NodeBuilder& builder, const std::vector<ActionNode>& actions);
void describe_text(orn_sdk::NodeBuilder& builder, std::string name, std::string display_name, std::string_view text);

// These ask the parent's actor and, unlike `call_actor`, always call back: with `orn_error::path_not_found` if the
// parent is no local node.

void add_nodes(ISystem& system, orn_sdk::NodeBuilder builder, Callback done);
/// Adds each level when the one before it exists, and stops at the first failure.
void add_levels(ISystem& system, std::vector<orn_sdk::NodeBuilder> levels, Callback done);
void remove_node(ISystem& system, const NodePath& path, Callback done);

}  // namespace drovan
