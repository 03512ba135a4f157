#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "node/orn_action.h"

namespace drovan {
class StoredNodeReader;
}

namespace veltra::orn_sdk {

/// Describes nodes to create under one parent. `make_node` begins a description and the setters fill it in:
///
///     NodeBuilder builder("/");
///     builder.make_node("setpoint").type(ValueType::number).value(20).writable(Writable::write);
///
/// A setter before the first `make_node` throws `orn_error::no_node_defined`. A call that throws changes nothing.
class NodeBuilder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct NodeDescription {
    std::string name;
    std::string profile;
    SerializationMode serializable = SerializationMode::none;
    std::string display_name;
    ValueType type = ValueType::none;
    std::string enum_values;
    PermissionLevel permission = PermissionLevel::read;
    Writable writable = Writable::never;
    SetHandler set_callback;
    SubscribeHandler on_subscribe;
    Variant value;
    TimePoint timestamp = TimePoint::max();  ///< The maximum stands for the time of creation.
    bool hidden = false;
    bool secret = false;
    std::shared_ptr<const IEditor> editor;
    std::shared_ptr<const Action> action;
    std::map<std::string, Variant> configs;
    std::map<std::string, Variant> attributes;
  };

  explicit NodeBuilder(NodePath base) : base_(std::move(base)) {}

  /// Throws `orn_error::invalid_name_characters` for a name that is empty, starts with $ or @, or holds a zero byte
  /// or one of / \ ? * : | " < >. A name that the parent already has is skipped when the nodes are created.
  NodeBuilder& make_node(std::string name, std::string profile = "node");

  NodeBuilder& display_name(std::string name);
  /// Only a node with a type can be given values later.
  NodeBuilder& type(ValueType type);
  /// The comma-separated items of an enum, or the two labels of a bool.
  /// Throws `node_error::node_builder_error` unless one of these types was set before.
  NodeBuilder& enum_values(std::string items);
  /// The level shown to listers as `$permission`.
  NodeBuilder& permission(PermissionLevel level);
  /// Lets peers set the value.
  NodeBuilder& writable(Writable writable);
  /// Throws `orn_error::node_not_writable` for `never`.
  NodeBuilder& writable(Writable writable, SetHandler handler);
  NodeBuilder& on_subscribe(SubscribeHandler handler);
  /// The first value; dropped if it does not fit the type.
  NodeBuilder& value(Variant value);
  NodeBuilder& timestamp(TimePoint time);
  NodeBuilder& hidden();
  /// The node shows "***" for any value but an empty text. Only its set handler learns what a peer has set.
  NodeBuilder& secret();
  /// A node is only kept across restarts if its parent is, or is the root.
  NodeBuilder& serializable(SerializationMode mode);
  NodeBuilder& action(Action action);
  /// Puts "$" before a key that lacks it. Throws `node_error::node_builder_error` for a reserved key.
  NodeBuilder& config(const std::string& key, Variant value);
  /// Puts "@" before a key that lacks it.
  NodeBuilder& attribute(const std::string& key, Variant value);

  /// Takes `editor::TextArea`, `Password`, `DateRange` or `Date`, after the type has been set to string.
  /// Throws `orn_error::editor_type_not_allowed` or `editor_value_type_mismatch`.
  template <class T>
  NodeBuilder& editor(T chosen) {
    return set_editor(std::make_shared<ConcreteEditor<T>>(std::move(chosen)));
  }

  const NodePath& get_base() const { return base_; }
  const std::vector<NodeDescription>& get_nodes() const { return nodes_; }

 private:
  friend class drovan::StoredNodeReader;

  NodeDescription& current(const char* operation);
  NodeBuilder& set_editor(std::shared_ptr<const IEditor> editor);

  NodePath base_;
  std::vector<NodeDescription> nodes_;
};

/// Sets the value of the node at `path`. The other fields describe the node in case it has to be created first.
struct NodeCreateOrSetValueDescription {
  NodePath path;
  std::string profile = "node";
  std::string display_name;
  ValueType type = ValueType::none;
  Variant value;
  NodeBuilder::TimePoint timestamp = NodeBuilder::TimePoint::max();  ///< The maximum stands for now.
  std::string enum_values;
  PermissionLevel permission = PermissionLevel::read;
  Writable writable = Writable::never;
  bool serializable = false;  ///< Keeps the node and its value across restarts.
};

/// A node as it was when it was asked.
struct NodeInfo {
  NodePath path;
  std::string name;
  std::string profile;
  bool serializable = false;
  std::string display_name;
  ValueType type = ValueType::none;
  std::string enum_values;
  PermissionLevel permission = PermissionLevel::read;
  Writable writable = Writable::never;
  Variant value;
  bool hidden = false;
  bool invokable = false;
  NodeBuilder::TimePoint timestamp;
  std::map<std::string, Variant> configs;
  std::map<std::string, Variant> attributes;
};

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::NodeCreateOrSetValueDescription;
using veltra::orn_sdk::NodeInfo;

}  // namespace drovan
