#pragma once

#include <future>
#include <tuple>

#include "node/node_actor.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan::test {

using Builder = orn_sdk::NodeBuilder;
using Updater = orn_sdk::NodeUpdater;

inline constexpr PermissionLevel any_permit = PermissionLevel::config;
inline const std::error_code ok;

/// Calls `start` with a callback and waits for the error code that is the callback's last argument.
template <class Start>
std::error_code outcome_of(Start start) {
  const auto promise = std::make_shared<std::promise<std::error_code>>();
  auto outcome = promise->get_future();
  start([promise](const auto&... results) {
    promise->set_value(std::get<sizeof...(results) - 1>(std::tie(results...)));
  });
  return outcome.wait_for(patience) == std::future_status::ready ? outcome.get()
                                                                 : make_error_code(std::errc::timed_out);
}

/// A running System with a root node, and calls that wait for their outcome.
class LocalTree {
 public:
  explicit LocalTree(const Configuration& configuration = configuration_with(2))
      : system(configuration, [](ISystem& system) { return NodeActor::create_root(system); }) {}

  std::shared_ptr<NodeActor> nearest(const NodePath& path) {
    return std::dynamic_pointer_cast<NodeActor>(system->get_nearest_actor(path));
  }

  /// Calls the actor nearest to `path`; leave the callback out.
  template <class Member, class... Args>
  std::error_code call(const NodePath& path, Member member, const Args&... args) {
    return outcome_of([&](auto callback) { post_call(nearest(path), member, args..., callback); });
  }

  std::error_code add(const Builder& builder) { return call(builder.get_base(), &NodeActor::add_nodes, builder); }
  std::error_code update(const Updater& updater) { return call(updater.get_path(), &NodeActor::update_node, updater); }
  std::error_code remove(const NodePath& path) {
    return call(path.get_parent_path(), &NodeActor::remove_child_node, path);
  }
  std::error_code set(const NodePath& path, const Variant& value) {
    return call(path, &NodeActor::set_value, value, std::chrono::system_clock::now());
  }

  /// Also waits for the calls that are queued for the node. Empty if there is none.
  NodeInfo info(const NodePath& path) {
    NodeInfo result;
    if (const auto actor = system->get_actor_as<NodeActor>(path)) {
      run_in(*actor->mailbox(), [&] { actor->get_node_info([&](const NodeInfo& info, auto) { result = info; }); });
    }
    return result;
  }

  TestSystem system;
};

}  // namespace drovan::test
