#include "node/remote/remote_node_actor.h"

#include "core/logging.h"
#include "core/system.h"
#include "node/node_actor.h"
#include "node/remote/remote_link.h"

namespace drovan {

RemoteNodeActor::RemoteNodeActor(ISystem& system, const std::shared_ptr<Node>& node, const DsId& dsid,
                                 std::shared_ptr<NodePermissionHandler> permission_handler)
    : RemoteChildNodeActor(system, node->get_path(), node,
                           std::make_shared<RemoteLink>(system, node->get_path(), dsid, std::move(permission_handler)),
                           nullptr),
      reported_(node->get_list_description()) {}

void RemoteNodeActor::init() {
  RemoteChildNodeActor::init();
  mailbox()->post([self = shared_from(this)] {
    const auto link_actor = self->link().actor();
    if (!link_actor) return;
    // A new observer hears at once only of a link that is down.
    self->link().set_connected(true);
    self->link().set_responder(link_actor->peer_is_responder());
    // Keyed by the link's own address: the subscription actors of its nodes use theirs, when it subscribes to them.
    link_actor->add_connection_observer(
        link_actor->get_path(), [weak = std::weak_ptr(self)](const LinkNodePath&, bool connected, const Done& done) {
          if (const auto proxy = weak.lock()) connected ? proxy->on_connected() : proxy->on_disconnected();
          notify(done);
        });
  });
}

void RemoteNodeActor::remove(Callback callback) {
  if (const auto link_actor = link().actor()) link_actor->remove_connection_observer(link_actor->get_path());
  RemoteChildNodeActor::remove(std::move(callback));
}

void RemoteNodeActor::on_connected() {
  SYLVAN_DEBUG(l2, "RemoteNodeActor", "On connected", get_path());
  if (!link().is_disconnected()) return;
  link().set_connected(true);
  if (const auto link_actor = link().actor()) link().set_responder(link_actor->peer_is_responder());
  // Once is enough: the proxies that it makes stay as long as their subscribers do.
  if (!std::exchange(stored_subscriptions_restored_, true)) restore_stored_subscriptions();
  replay();
}

void RemoteNodeActor::on_disconnected() {
  SYLVAN_DEBUG(l2, "RemoteNodeActor", "On disconnected", get_path());
  if (link().is_disconnected()) return;
  link().set_connected(false);
  update_lists(link().make_disconnected());
  forget_present_value();
  remove_all_children();
}

void RemoteNodeActor::report_description(const NodeListDescription& description) {
  if (description == std::exchange(reported_, description)) return;
  system().call_actor(get_path().get_parent_path(), &NodeActor::update_child_description, description.name, description,
                      empty_callback);
}

}  // namespace drovan
