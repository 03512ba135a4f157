#include "core/logging.h"
#include "node/remote/remote_child_node_actor.h"
#include "node/remote/remote_link.h"
#include "protocol/protocol_utils.h"

namespace drovan {

void RemoteChildNodeActor::set_permission_list(const Groups& groups, const PermissionList& list, bool inherited,
                                               Callback callback) {
  SYLVAN_DEBUG(l1, "RemoteChildNodeActor", "Set permission list", path_, inherited);
  RemoteChildNodeActor* proxy = populate_proxies(path_);
  const Caller caller{.callback = std::move(callback), .callback_only = true};
  if (!proxy) return caller.refuse(system(), orn_error::path_not_found);
  if (!inherited) {
    if (!proxy->admit(Credentials::borrowed(groups, PermissionLevel::config), PermissionLevel::config, caller)) return;
    if (const auto unsaved = link_->add_or_update_child_permission(path_, list))
      return caller.refuse(system(), unsaved);
    const PermissionList from_above = proxy->permissions_.inherited();
    proxy->permissions_.keep_own(list);
    proxy->inherit(from_above);
  } else {
    proxy->inherit(list);
  }
  notify(caller.callback, std::error_code());
}

void RemoteChildNodeActor::get_permission_list(const Groups& groups, PermissionListHandler handler) {
  SYLVAN_DEBUG(l1, "RemoteChildNodeActor", "Get permission list", path_);
  if (permissions_.effective().check_permission(groups, PermissionLevel::read)) {
    notify(handler, permissions_.own(), std::error_code());
  } else {
    notify(handler, PermissionList(), broker_error::permission_denied);
  }
}

void RemoteChildNodeActor::set_permission_list_below(const NodePath& path, const Groups& groups,
                                                     const PermissionList& list, Callback callback) {
  RemoteChildNodeActor* proxy = populate_proxies(path);
  if (!proxy) {
    notify(callback, orn_error::path_not_found);
    return;
  }
  proxy->set_permission_list(groups, list, false, std::move(callback));
  proxy->prune();
}

void RemoteChildNodeActor::get_permission_list_below(const NodePath& path, const Groups& groups,
                                                     PermissionListHandler handler) {
  RemoteChildNodeActor* proxy = populate_proxies(path);
  if (!proxy) {
    notify(handler, PermissionList(), orn_error::path_not_found);
    return;
  }
  proxy->get_permission_list(groups, std::move(handler));
  proxy->prune();
}

void RemoteChildNodeActor::inherit(const PermissionList& list) {
  permissions_.inherit(list);
  for (const auto& child : children()) child->inherit(permissions_.effective());
}

bool RemoteChildNodeActor::admit(const Credentials& credentials, PermissionLevel needed, const Caller& caller) {
  if (permissions_.allows(credentials, needed)) return true;
  SYLVAN_DEBUG(l1, "RemoteChildNodeActor", "permission denied", path_, caller.link);
  caller.refuse(system(), broker_error::permission_denied);
  return false;
}

RemoteChildNodeActor* RemoteChildNodeActor::reach(const NodePath& path, const Credentials& credentials,
                                                  PermissionLevel needed, const Caller& caller) {
  // Only a stored list, of a node that has no proxy yet, can grant more than this one does.
  const bool may_be_granted_below = path != path_ && link_->has_stored_permissions();
  if (!may_be_granted_below && !admit(credentials, needed, caller)) return nullptr;
  RemoteChildNodeActor* target = populate_proxies(path);
  if (!target) {
    caller.refuse(system(), orn_error::path_not_found);
    return nullptr;
  }
  if (target == this || target->admit(credentials, needed, caller)) return target;
  target->prune();
  return nullptr;
}

}  // namespace drovan
