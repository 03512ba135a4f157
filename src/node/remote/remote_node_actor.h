#pragma once

#include "node/remote/node_permission_handler.h"
#include "node/remote/remote_child_node_actor.h"
#include "protocol/dsid.h"

namespace drovan {

/// The proxy of the node at which a link is mounted. It follows the link's connection for all proxies below it.
///
/// While the link is down, lists and subscriptions are checked and remembered, and other requests are refused.
class RemoteNodeActor final : public RemoteChildNodeActor {
 public:
  /// The link's actor must be registered already. From `init` on, only calls in that actor's mailbox may touch this
  /// one or `node`. `permission_handler` may be empty.
  RemoteNodeActor(ISystem& system, const std::shared_ptr<Node>& node, const DsId& dsid,
                  std::shared_ptr<NodePermissionHandler> permission_handler);

  void init() override;
  void remove(Callback callback) override;

 private:
  void on_connected();
  void on_disconnected();
  void report_description(const NodeListDescription& description) override;

  NodeListDescription reported_;
  bool stored_subscriptions_restored_ = false;
};

}  // namespace drovan
