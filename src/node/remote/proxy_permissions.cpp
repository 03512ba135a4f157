#include "node/remote/proxy_permissions.h"

namespace drovan {

const PermissionList& ProxyPermissions::own() const {
  static const PermissionList none;
  return own_ ? own_->own : none;
}

// Merging a list with none of its own changes nothing, so without one what is inherited is what holds.
const PermissionList& ProxyPermissions::inherited() const { return own_ ? own_->inherited : effective_; }

void ProxyPermissions::keep_own(const PermissionList& list) {
  if (list.same_as(PermissionList())) {
    own_.reset();
  } else {
    own_ = std::make_unique<OwnPermissions>(OwnPermissions{.own = list, .inherited = PermissionList()});
  }
}

void ProxyPermissions::inherit(const PermissionList& list) {
  if (own_) {
    own_->inherited = list;
    effective_ = own_->own;
    effective_.merge_permissions(list);
  } else {
    effective_ = list;
  }
}

bool ProxyPermissions::allows(const Credentials& credentials, PermissionLevel needed) const {
  return effective_.check_permission(*credentials.groups, needed, credentials.permit);
}

}  // namespace drovan
