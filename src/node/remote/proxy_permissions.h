#pragma once

#include <memory>

#include "node/permission_list.h"
#include "node/remote/proxy_request.h"

namespace drovan {

/// The permission lists of one proxy's node: its own, what its parent hands down, and the two merged, which decides
/// every request to the node.
///
/// A member of its proxy, used only in the proxy's mailbox. Handing the merged list on to the proxies below is the
/// proxy's: this one knows no tree.
class ProxyPermissions {
 public:
  /// An empty list while the node has none of its own.
  const PermissionList& own() const;
  const PermissionList& inherited() const;
  const PermissionList& effective() const { return effective_; }

  /// Takes `list` as the node's own; `inherit` then merges it with what the parent hands down.
  void keep_own(const PermissionList& list);
  void inherit(const PermissionList& list);

  bool allows(const Credentials& credentials, PermissionLevel needed) const;

 private:
  struct OwnPermissions {
    PermissionList own;
    PermissionList inherited;
  };

  /// Null while the node has no list of its own, and inherits what holds for it.
  std::unique_ptr<OwnPermissions> own_;
  PermissionList effective_;
};

}  // namespace drovan
