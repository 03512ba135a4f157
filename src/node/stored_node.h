#pragma once

// The members of a node's object in the node-tree file, in both directions.

#include <optional>

#include "core/error.h"
#include "core/json_node_tree.h"
#include "node/node_metadata.h"
#include "node/orn_node_builder.h"
#include "protocol/node_list_description.h"

namespace drovan {

class ISystem;

inline const std::string stored_value_key = "?value";

/// Replaces the object's own members. Passwords are encrypted with the System's key.
void convert_to_object(ISystem& system, JsonNode& object, const NodeListDescription& description, Variant value,
                       const Configs& configs, const Attributes& attributes);

/// Describes stored nodes for their creation. What cannot be restored is logged and left out.
class StoredNodeReader {
 public:
  explicit StoredNodeReader(ISystem& system) : system_(system) {}

  /// Nothing if no node may have that name.
  std::optional<orn_sdk::NodeBuilder> read(const NodePath& parent, const std::string& name, const JsonNode& object);

  bool skipped_a_member() const { return skipped_a_member_; }

 private:
  void read_member(orn_sdk::NodeBuilder::NodeDescription& node, const std::string& key, const Variant& value) const;

  ISystem& system_;
  bool skipped_a_member_ = false;
};

}  // namespace drovan
