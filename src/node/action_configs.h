#pragma once

#include "node/node.h"
#include "node/orn_action.h"

namespace drovan {

/// The configs through which peers see `action`. Throws for a parameter or column that cannot be described.
Configs render_action(const Action& action);

/// Makes `action` the node's own, in place of any earlier one. `rendered` is its `render_action`.
void install_action(Node& node, const Action& action, const Configs& rendered);

}  // namespace drovan
