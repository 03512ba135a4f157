#pragma once

#include "core/callback.h"

namespace drovan {

class ISystem;
class LinkRegistry;

/// Adds the broker's own children of "/sys": its versions, its traffic rates with the actor that measures them, and
/// the actions "clear_conns" and "set_log_level". `links` must outlive the System's threads.
void add_sys_nodes(ISystem& system, LinkRegistry& links, Callback done);

}  // namespace drovan
