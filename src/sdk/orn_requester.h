#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "core/enums.h"
#include "core/node_path.h"
#include "protocol/responses.h"

namespace drovan {
class ILinkActor;
class ISystem;
}  // namespace drovan

namespace veltra::orn_sdk {

/// Makes requests through the broker. Paths are those of the broker's tree, such as "/downstream/meter/power".
///
/// Any thread may use it. Callbacks may be empty; they run one at a time, and while one blocks the link neither sends
/// nor receives. A request that is open when the connection is lost, or is made without one, ends with
/// `broker_error::link_disconnected`; a refusal comes as `permission_denied` or `responder_failed`.
class Requester {
 public:
  using Callback = std::function<void(const std::error_code&)>;
  using UpdateCallback = std::function<void(const NodePath&, const SubscriptionUpdate&, const std::error_code&)>;
  using ListCallback = std::function<void(const ListResponse&, const std::error_code&)>;
  using InvokeCallback = std::function<void(const InvokeResponse&, const std::error_code&)>;

  /// A program gets its requester from `Link::requester`.
  Requester(drovan::ISystem& system, drovan::LinkNodePath link) : system_(system), link_(std::move(link)) {}
  Requester(const Requester&) = delete;
  Requester& operator=(const Requester&) = delete;

  /// A path has one `on_update`; subscribing again replaces it. A value counts as delivered once that has returned.
  void subscribe(const NodePath& path, QoS qos, UpdateCallback on_update, Callback callback = {});
  void unsubscribe(const std::vector<NodePath>& paths, Callback callback = {});

  /// `callback` gets the node's rows now and after every change. A refusal is in the response's `error`.
  void list(const NodePath& path, ListCallback callback);
  /// `params` is a map, and `permit` the highest permission that the request may use. `callback` gets every response.
  void invoke(const NodePath& path, Variant params, PermissionLevel permit, InvokeCallback callback);

  /// Sets a value or, when the path ends in its name, a config or an attribute.
  void set(const NodePath& path, Variant value, PermissionLevel permit, Callback callback = {});
  /// Removes the config or attribute that the path ends in.
  void remove(const NodePath& path, Callback callback = {});

  /// Names no stream, so it always fails with `broker_error::invalid_close`. Streams end with the connection.
  void close(Callback callback = {});

 private:
  /// Null, after calling back with `orn_error::path_not_found`, unless the link runs.
  template <class Function, class... Nothing>
  std::shared_ptr<drovan::ILinkActor> link_actor(const Function& callback, const Nothing&... nothing) const;

  drovan::ISystem& system_;
  const drovan::LinkNodePath link_;
};

}  // namespace veltra::orn_sdk
