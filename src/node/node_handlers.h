#pragma once

#include <functional>
#include <memory>
#include <system_error>

#include "core/node_path.h"
#include "core/variant.h"

namespace veltra::orn_sdk {

class ActionResultStream;

// The handlers of one node run one at a time, on a worker thread. While one blocks, the node serves nobody.

/// Runs after a peer has set the node's value.
using SetHandler = std::function<void(const Variant& value)>;

/// Runs with true for every subscription, and with false when the last subscriber has gone.
using SubscribeHandler = std::function<void(bool subscribed)>;

/// Runs for every invocation and answers through `stream`, at once or later. `path` is that of the node acted on,
/// the action's parent; `params` is a map.
using ActionHandler = std::function<void(const std::shared_ptr<ActionResultStream>& stream, const NodePath& path,
                                         const Variant& params, const std::error_code& error)>;

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::ActionHandler;
using veltra::orn_sdk::SetHandler;
using veltra::orn_sdk::SubscribeHandler;

}  // namespace drovan
