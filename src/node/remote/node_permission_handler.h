#pragma once

#include <utility>
#include <vector>

#include "core/node_path.h"
#include "node/permission_list.h"

namespace drovan {

/// Stores the permission lists of one link's nodes, by their paths in the link's own tree ("/" is its root).
///
/// The handlers of different links may be called at the same time.
class NodePermissionHandler {
 public:
  virtual ~NodePermissionHandler() = default;

  virtual std::vector<std::pair<NodePath, PermissionList>> get_permissions() const = 0;
  virtual void add_or_update_permission(const NodePath& path, const PermissionList& list) = 0;
};

}  // namespace drovan
