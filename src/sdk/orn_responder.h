#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "link/callback_on.h"
#include "node/orn_node_builder.h"
#include "node/orn_node_updater.h"

namespace drovan {
class IResponder;
class PathPatternCallbacks;
}  // namespace drovan

namespace veltra::orn_sdk {

/// Builds and changes the link's own tree, whose root is "/".
///
/// Any thread may use it. Operations on one node take effect in the order in which they are made, but a new node
/// exists only once `add_node` has called back. Callbacks may be empty. Where there is no such node, the callback gets
/// `orn_error::path_not_found` at once, on the caller's thread.
class Responder {
 public:
  using Callback = std::function<void(const std::error_code&)>;
  using PathCallback = std::function<void(const NodePath&, const std::error_code&)>;
  using PathsCallback = std::function<void(const std::vector<NodePath>&, const std::error_code&)>;
  using ValueCallback = std::function<void(const Variant&, const std::error_code&)>;
  using InfoCallback = std::function<void(const NodeInfo&, const std::error_code&)>;
  using CreationCallback = std::function<void(const NodePath&, NodeCreationContext, const std::error_code&)>;

  /// A program gets its responder from `Link::responder`.
  Responder(drovan::IResponder& engine, drovan::PathPatternCallbacks& creation_callbacks)
      : engine_(engine), creation_callbacks_(creation_callbacks) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  /// Creates all the described nodes or none, and reports their paths. A name that is taken, as that of a restored
  /// node is, is skipped.
  void add_node(NodeBuilder&& builder, PathsCallback callback = {});
  /// Removes the node and everything below it.
  void remove_node(const NodePath& path, Callback callback = {});
  void update_node(NodeUpdater&& updater, Callback callback = {});
  /// The node's parent must exist.
  void create_node_or_set_value(NodeCreateOrSetValueDescription description, PathCallback callback = {});

  /// Sends the value to the node's subscribers. It must fit the node's type. Without a `time`, that is now.
  void set_value(const NodePath& path, Variant value, Callback callback = {});
  void set_value(const NodePath& path, Variant value, std::chrono::system_clock::time_point time,
                 Callback callback = {});

  bool exists(const NodePath& path) const;
  void enumerate_children(const NodePath& path, PathsCallback callback);
  void get_value(const NodePath& path, ValueCallback callback);
  void get_config(const NodePath& path, const std::string& name, ValueCallback callback);
  void get_attribute(const NodePath& path, const std::string& name, ValueCallback callback);
  void get_node_info(const NodePath& path, InfoCallback callback);

  /// Tells of what peers do to exactly this path. It replaces the handler of the same path and event.
  void register_callback(const NodePath& path, CallbackOn event, EventHandler handler);
  void unregister_callback(const NodePath& path, CallbackOn event);

  /// Tells of each node that `add_node` creates or that is restored, if its path matches: "?" stands for one segment
  /// and "*" for anything. Handlers are not stored, so this is where restored nodes get theirs back. `callback` must
  /// not add or remove creation callbacks.
  void add_node_creation_callback(const std::string& pattern, CreationCallback callback);
  void remove_node_creation_callback(const std::string& pattern);

 private:
  drovan::IResponder& engine_;
  drovan::PathPatternCallbacks& creation_callbacks_;
};

}  // namespace veltra::orn_sdk
