#pragma once

#include <functional>

#include "broker/broker_options.h"
#include "core/system.h"
#include "protocol/dsid.h"

namespace drovan {

// How the host takes part in the broker's life. Each hook may be empty.

/// Runs on a worker once the tree, the tokens and the registered links exist. The broker listens only after `done`
/// has been called, from any thread; an error ends the start.
using InitHook = std::function<void(ISystem&, Callback done)>;
/// Runs on the caller's thread when the System has stopped but still exists, also if the init hook never ran.
using DeinitHook = std::function<void()>;
/// Gets the node and the DsId of a downstream link, on a worker. The calls for one link come in the order of its
/// connects and disconnects.
using LinkHook = std::function<void(ISystem&, const NodePath&, const DsId&)>;

/// Runs a broker in the working directory until its System is stopped.
///
/// Returns 0, or 1 if the start has failed, which is logged. Throws if the key file or the System's settings are
/// unusable.
int start_broker(BrokerOptions&& options, InitHook init, DeinitHook deinit, LinkHook link_connected,
                 LinkHook link_disconnected);

}  // namespace drovan
