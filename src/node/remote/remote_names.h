#pragma once

#include <string_view>

#include "node/node_name.h"

namespace drovan {

/// Whether a link's node can have a proxy under this name. Links name their nodes more freely than the local tree
/// does, but a name must be one segment, must not be taken for a helper actor's, must be hashed whole, and must be
/// shown to listers as it is.
inline bool is_valid_remote_name(std::string_view name) {
  return !name.empty() && !is_dot_segment(name) && !name.starts_with('@') && name.find('/') == name.npos &&
         name.find('\0') == name.npos && is_valid_utf8(name);
}

}  // namespace drovan
