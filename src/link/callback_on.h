#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

#include "core/node_path.h"

namespace veltra::orn_sdk {

/// What a peer can do to a path that a program may want to hear of. For `set_config` the path ends in the config's
/// name.
enum class CallbackOn : std::uint32_t { subscribe, unsubscribe, list, set_config, set_value };

/// May run on any of the engine's threads, also several at once.
using EventHandler = std::function<void(const NodePath& path, CallbackOn event)>;

std::ostream& operator<<(std::ostream& out, CallbackOn event);

}  // namespace veltra::orn_sdk

namespace drovan {
using veltra::orn_sdk::CallbackOn;
using veltra::orn_sdk::EventHandler;
}  // namespace drovan
