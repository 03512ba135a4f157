/*
 * Holds what the proxies of one link share: its mailbox, its connection state, the permission
 * lists stored for its nodes, and the group sets of callers. The lists are read from the handler
 * once, at construction, and served from memory; a change goes to the handler first and then to
 * the copy.
 */
#include "node/remote/remote_link.h"

#include "core/logging.h"
#include "core/system.h"
#include "core/time_helper.h"

namespace drovan {

RemoteLink::RemoteLink(ISystem& system, NodePath root_path, DsId dsid,
                       std::shared_ptr<NodePermissionHandler> permission_handler)
    : root_path_(std::move(root_path)),
      link_path_(root_path_),
      dsid_(std::move(dsid)),
      permission_handler_(std::move(permission_handler)),
      max_children_(system.get_configuration().max_list_children) {
  const auto actor = system.get_actor_as<ILinkActor>(link_path_.get_path());
  actor_ = actor;
  mailbox_ = actor ? actor->mailbox() : system.make_mailbox();
  if (!permission_handler_) return;
  for (const auto& [path, list] : permission_handler_->get_permissions())
    child_permissions_.emplace(root_path_ / path, list);
}

void RemoteLink::set_connected(bool connected) {
  connected_ = connected;
  // Counts drops as well as returns, so a number noted before an outage no longer matches after
  // it: 4 becomes 5, then 6.
  ++connection_;
  if (!connected) disconnected_since_ = std::chrono::system_clock::now();
}

Variant RemoteLink::make_disconnected() const {
  return Variant::array_of(Variant::array_of("$disconnectedTs", time_helper::make_timestamp(disconnected_since_)));
}

PermissionList RemoteLink::stored_permissions(const NodePath& path) const {
  const auto stored = child_permissions_.find(path);
  return stored == child_permissions_.end() ? PermissionList() : stored->second;
}

std::error_code RemoteLink::add_or_update_child_permission(const NodePath& path, const PermissionList& list) {
  SYLVAN_DEBUG(l2, "RemoteNodeActor", "Add or update child permission", root_path_, path, list);
  // Without a handler this reports success and stores nothing, so `stored_permissions` stays empty
  // for the path.
  if (!permission_handler_ || stored_permissions(path).same_as(list)) return {};
  const auto error = notify([&] { permission_handler_->add_or_update_permission(remote_path(path), list); });
  // After a failure the copy keeps the old list, so a repeated call tries the handler again.
  if (!error) child_permissions_.insert_or_assign(path, list);
  return error;
}

// Few kinds are held at a time, so a look at each costs less than an index would.
std::shared_ptr<const Groups> RemoteLink::share(const Groups& groups) {
  // The entries do not own their groups: a set that nobody holds any more is dropped by the next
  // call.
  std::erase_if(shared_groups_, [](const auto& shared) { return shared.expired(); });
  for (const auto& shared : shared_groups_) {
    if (auto known = shared.lock(); known && *known == groups) return known;
  }
  auto made = std::make_shared<const Groups>(groups);
  shared_groups_.push_back(made);
  return made;
}

}  // namespace drovan
