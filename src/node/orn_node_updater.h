#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "node/orn_action.h"

namespace veltra::orn_sdk {

/// Describes changes to one node; whatever it does not mention stays. They are applied all together or not at all.
/// Misuse throws `node_error::node_update_error`.
class NodeUpdater {
 public:
  struct NodeUpdateDescription {
    std::optional<std::string> display_name;
    std::optional<ValueType> type;
    std::optional<std::string> enum_values;
    std::optional<PermissionLevel> permission;
    std::optional<Writable> writable;
    SetHandler set_callback;
    SubscribeHandler on_subscribe;
    std::optional<bool> hidden;
    std::optional<std::shared_ptr<const Action>> action;  ///< A null pointer removes the action.
    std::map<std::string, Variant> configs;
    std::set<std::string> remove_configs;
    std::map<std::string, Variant> attributes;
    std::set<std::string> remove_attributes;
  };

  explicit NodeUpdater(NodePath path) : path_(std::move(path)) {}

  NodeUpdater& display_name(std::string name);
  /// The node keeps its current value; the new type applies to later ones.
  NodeUpdater& type(ValueType type);
  /// The comma-separated items of an enum. Refused after any other type was given.
  NodeUpdater& enum_values(std::string items);
  NodeUpdater& permission(PermissionLevel level);
  /// A level other than the node's current one drops its set handler.
  NodeUpdater& writable(Writable writable);
  NodeUpdater& writable(Writable writable, SetHandler handler);
  NodeUpdater& on_subscribe(SubscribeHandler handler);
  NodeUpdater& hidden();
  NodeUpdater& clear_hidden();
  NodeUpdater& action(Action action);
  NodeUpdater& remove_action();

  /// These put "$" or "@" before a key that lacks it, and refuse empty and reserved keys.
  /// A key that is both set and removed ends up removed.
  NodeUpdater& config(const std::string& key, Variant value);
  NodeUpdater& remove_config(const std::string& key);
  NodeUpdater& attribute(const std::string& key, Variant value);
  NodeUpdater& remove_attribute(const std::string& key);

  const NodePath& get_path() const { return path_; }
  const NodeUpdateDescription& get_description() const { return description_; }

 private:
  NodePath path_;
  NodeUpdateDescription description_;
};

}  // namespace veltra::orn_sdk
