#pragma once

// The link manager's actions. Their handlers only check the parameters; the work is the manager actor's.

#include <optional>
#include <string>
#include <vector>

#include "node/node_service.h"

namespace DSManagerLink {

using Actions = std::vector<drovan::ActionNode>;

/// For "/sys".
Actions server_log_actions();

/// For "/sys/links". "install_repo" is left out while its `choices`, which are comma-separated, are not known.
Actions manager_actions(const std::optional<std::string>& choices);

/// For the node of the link `id`.
Actions link_actions(const std::string& id);
/// More of them; none unless the repository has the link.
Actions repository_actions(const std::string& id);

/// For the link's "configs".
Actions nodes_json_actions(const std::string& id);

}  // namespace DSManagerLink
