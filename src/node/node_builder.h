#pragma once

#include <memory>
#include <vector>

#include "core/error.h"
#include "node/node.h"
#include "node/orn_node_builder.h"

namespace drovan {

/// Turns the public descriptions into nodes.
struct NodeBuilder {
  /// Attaches the described nodes to `parent` and returns them in order, leaving out names that it already has.
  /// If a description is refused, this throws and attaches nothing.
  static std::vector<std::shared_ptr<Node>> add_nodes(const std::shared_ptr<Node>& parent,
                                                      const orn_sdk::NodeBuilder& builder);
};

/// The time that the timestamp of a description stands for.
inline Node::TimePoint time_or_now(Node::TimePoint time) {
  return time == Node::TimePoint::max() ? std::chrono::system_clock::now() : time;
}

}  // namespace drovan
