#pragma once

#include <memory>

#include "core/error.h"
#include "node/node.h"
#include "node/orn_node_updater.h"

namespace drovan {

/// Which lists a change shows in.
enum class UpdateChange {
  none,
  child_description,  ///< The node's own and its parent's.
  node_only,
};

/// Keeps the change that reaches further.
constexpr UpdateChange& operator|=(UpdateChange& change, UpdateChange other) {
  if (change == UpdateChange::none || other == UpdateChange::child_description) change = other;
  return change;
}

/// Applies the public descriptions of changes.
struct NodeUpdater {
  /// If any part of the update is refused, this throws and changes nothing.
  static UpdateChange update_node(const std::shared_ptr<Node>& node, const orn_sdk::NodeUpdater& updater);
};

}  // namespace drovan
