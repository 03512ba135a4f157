#pragma once

#include <string>

#include "core/enums.h"
#include "core/variant.h"

namespace drovan {

/// What the list of a node's parent shows of the node.
struct NodeListDescription {
  std::string name;
  std::string is;
  std::string display_name;
  PermissionLevel permission = PermissionLevel::read;
  Writable writable = Writable::never;
  PermissionLevel invokable = PermissionLevel::none;
  std::string type;
  bool hidden = false;
  Variant attributes;  ///< Null, or a map of further keys.

  bool operator==(const NodeListDescription&) const = default;
};

}  // namespace drovan
