#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/enums.h"
#include "node/node_handlers.h"
#include "node/node_metadata.h"
#include "node/sparse_map.h"
#include "node/value_validators.h"
#include "protocol/node_list_description.h"

namespace drovan {

/// Whether an invoke level lets anybody invoke.
constexpr bool is_invokable(PermissionLevel level) {
  return level != PermissionLevel::none && level != PermissionLevel::never;
}

/// One node of a tree. It has no lock: only the actor that serves it uses it, except that anybody may read its name
/// and path, which never change.
class Node {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  /// A snapshot, in no particular order.
  using Children = std::vector<std::shared_ptr<const Node>>;

  /// A root, whose path is its name.
  Node(std::string name, std::string profile);
  /// A child of `parent`, not yet attached to it.
  Node(const Node& parent, std::string name, std::string profile);
  /// A node at `path`, which must end in `name`, made apart from its parent.
  Node(NodePath path, std::string name, std::string profile);

  const std::string& get_name() const { return name_; }
  const NodePath& get_path() const { return path_; }
  /// Empty for a root.
  NodePath get_parent_path() const { return path_.to_string() == name_ ? NodePath() : path_.get_parent_path(); }

  const std::string& get_profile() const { return profile_; }
  void update_profile(std::string profile) { profile_ = std::move(profile); }
  const std::string& get_display_name() const { return details().display_name; }
  void set_display_name(std::string name) { own_details().display_name = std::move(name); }
  bool is_hidden() const { return hidden_; }
  void set_hidden(bool hidden) { hidden_ = hidden; }

  /// A secret node holds a mask in the place of any value but an empty text.
  bool is_secret() const { return secret_; }
  void set_secret(bool secret) { secret_ = secret; }

  /// Only shown to listers; permission lists decide who may do what.
  PermissionLevel get_permission() const { return permission_; }
  void set_permission(PermissionLevel level) { permission_ = level; }

  PermissionLevel get_invoke_permission() const { return invoke_permission_; }
  void set_invokable(PermissionLevel level) { invoke_permission_ = level; }
  bool is_invokable() const { return drovan::is_invokable(invoke_permission_); }
  const ActionHandler& get_action() const { return details().action; }
  void set_action(ActionHandler action) { own_details().action = std::move(action); }
  void remove_action() { set_action({}); }

  Writable get_writable() const { return writable_; }
  /// Replaces the set handler as well.
  void set_writable(Writable writable, SetHandler handler = {});
  const SetHandler& get_set_callback() const { return details().set_callback; }
  const SubscribeHandler& get_on_subscribe_callback() const { return details().on_subscribe_callback; }
  void set_on_subscribe_callback(SubscribeHandler handler) { own_details().on_subscribe_callback = std::move(handler); }

  void set_serializable(SerializationMode mode) { serializable_ = mode; }
  bool is_serializable() const { return serializable_ != SerializationMode::none; }
  bool is_value_serializable() const { return serializable_ == SerializationMode::node_and_value; }

  const std::string& get_value_type() const { return details().value_type; }
  ValueType get_value_type_kind() const { return value_type_kind_; }
  /// Takes a `$type` text, against which later values are checked. A text that is refused changes nothing.
  bool set_value_type(std::string_view text);
  /// Takes "[a,b]" as the items that the validator is given, unless it has more than `maximum` (0: any number).
  bool parse_custom(std::string_view text, std::size_t maximum);

  const Variant& get_value() const { return value_; }
  const TimePoint& get_timestamp() const { return timestamp_; }
  /// False, and nothing changes, if the value does not fit the node's type.
  bool set_value(Variant value, TimePoint time);

  /// The mutable forms allocate room for the node's details; read through a const node.
  const Configs& configs() const { return details().configs; }
  Configs& configs() { return own_details().configs; }
  const Attributes& attributes() const { return details().attributes; }
  Attributes& attributes() { return own_details().attributes; }

  /// False if the name is taken.
  bool add_child(const std::shared_ptr<Node>& child) { return children_.try_emplace(child->name_, child); }
  bool remove_child(std::string_view name);
  /// Empty if there is no such child.
  std::shared_ptr<Node> get_child(std::string_view name) const;
  std::size_t count_children() const { return children_.size(); }
  Children children_iterator() const;

  NodeListDescription get_list_description() const;

  /// Forgets all that has been said of the node: its configs and attributes, and the name, type, writable and
  /// invokable levels and hiding that they set. Its profile, value, handlers and children stay.
  void forget_description();

 private:
  /// What a node that only relays values never needs.
  struct Details {
    std::string display_name;
    std::string value_type;
    ValueValidators::Validator validator = nullptr;
    ValueValidators::Params validator_params;
    SetHandler set_callback;
    SubscribeHandler on_subscribe_callback;
    ActionHandler action;
    Configs configs;
    Attributes attributes;
  };

  const Details& details() const;
  Details& own_details();

  const std::string name_;
  const NodePath path_;
  std::string profile_;
  Variant value_;
  TimePoint timestamp_;
  ValueType value_type_kind_ = ValueType::none;
  SerializationMode serializable_ = SerializationMode::none;
  PermissionLevel invoke_permission_ = PermissionLevel::never;
  PermissionLevel permission_ = PermissionLevel::read;
  Writable writable_ = Writable::never;
  bool hidden_ = false;
  bool secret_ = false;
  std::unique_ptr<Details> details_;
  /// Each key views the name of its child.
  SparseMap<std::unordered_map<std::string_view, std::shared_ptr<Node>>> children_;
};

struct NodeFactory {
  static std::shared_ptr<Node> create_root_node(std::string name, std::string profile) {
    return std::make_shared<Node>(std::move(name), std::move(profile));
  }

  /// The caller attaches the node with `add_child`.
  static std::shared_ptr<Node> create_node(const Node& parent, std::string name, std::string profile) {
    return std::make_shared<Node>(parent, std::move(name), std::move(profile));
  }
  static std::shared_ptr<Node> create_node(NodePath path, std::string name, std::string profile) {
    return std::make_shared<Node>(std::move(path), std::move(name), std::move(profile));
  }
};

}  // namespace drovan
