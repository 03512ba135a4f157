#pragma once

#include "node/node_service.h"
#include "node/remote/remote_child_node_actor.h"

namespace drovan {

class BrokerOptions;

/// The actions under "/sys" that read and set permission lists. Whoever may invoke one acts as the group ":config".
///
/// It must outlive the System's threads, and is the only user of the options' default list while they run.
class Permissions {
 public:
  Permissions(ISystem& system, BrokerOptions& options) : system_(system), options_(options) {}

  /// Once "/sys" exists.
  void add_actions(Callback done);

 private:
  ActionNode describe_update_default();

  void update_permissions(const Invocation& call);
  void get_permissions(const Invocation& call);
  /// The proxy of a link's node nearest to `path`, which is below it; none if `path` is not inside a link.
  std::shared_ptr<RemoteChildNodeActor> link_proxy_above(const NodePath& path) const;
  void update_default_permissions(const Invocation& call);

  ISystem& system_;
  BrokerOptions& options_;
};

}  // namespace drovan
