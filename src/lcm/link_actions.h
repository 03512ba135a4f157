#pragma once

// The link manager's actions. Their handlers only check the parameters; the work is the manager actor's.

#include <optional>
#include <string>

#include "node/orn_node_builder.h"

namespace DSManagerLink {

using veltra::orn_sdk::NodeBuilder;

/// For "/sys".
void describe_server_log_actions(NodeBuilder& nodes);

/// For "/sys/links". "install_repo" is left out while its `choices`, which are comma-separated, are not known.
void describe_manager_actions(NodeBuilder& nodes, const std::optional<std::string>& choices);

/// For the node of the link `id`.
void describe_link_actions(NodeBuilder& nodes, const std::string& id);
/// Describes nothing unless the repository has the link.
void describe_update_repo(NodeBuilder& nodes, const std::string& id);

/// For the link's "configs".
void describe_nodes_json_actions(NodeBuilder& nodes, const std::string& id);

}  // namespace DSManagerLink
