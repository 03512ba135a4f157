#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/node_service.h"

namespace drovan {

class NodeActor;
class PathPatternCallbacks;

/// "/data"
const NodePath& data_path();

/// The actions with which peers build a tree of their own under "/data" and publish values to it. The nodes belong
/// to the node tree, which also saves them. It must outlive the System's threads.
class Data {
 public:
  /// `callbacks` announce the nodes that are restored, which then get their actions. No request makes the tree
  /// hold more than `max_nodes` nodes; 0 is no limit.
  Data(ISystem& system, PathPatternCallbacks& callbacks, std::uint64_t max_nodes);

  /// Gives "/data" its own actions, once it exists.
  void add_actions(Callback done);

 private:
  struct Publication {
    void store_in(const std::shared_ptr<NodeActor>& node) &&;

    Variant value;
    std::chrono::system_clock::time_point time;
    ActionReply reply;
  };
  using Created = std::function<void(bool is_new, const std::error_code&)>;

  orn_sdk::NodeBuilder describe_add_actions();
  void data_node_created(const NodePath& path, Callback done);
  /// Whether `count` more nodes would exceed the bound.
  bool is_full(std::size_t count);
  /// The same, for a caller that holds `mutex_`.
  bool exceeds_bound(std::size_t count) const { return max_nodes_ != 0 && nodes_.size() + count > max_nodes_; }
  void forget_subtree(const NodePath& path);
  void create_node(orn_sdk::NodeBuilder builder, Created done);
  /// `names` are the levels below `parent`, the deepest first.
  void create_recursive_nodes(const NodePath& parent, std::vector<std::string> names, Callback done);

  void add_node(const Invocation& call);
  void add_value(const Invocation& call);
  void add_child(orn_sdk::NodeBuilder builder, const ActionReply& reply);
  void remove_node(const Invocation& call);
  void publish(const Invocation& call);
  void on_target_created(const NodePath& target, const std::error_code& error);

  ISystem& system_;
  /// The actions of every node below "/data", whichever it is sent to.
  orn_sdk::NodeBuilder node_actions_;

  const std::uint64_t max_nodes_;

  std::mutex mutex_;
  /// By the nodes that are being created for them, so that later values cannot overtake the first.
  std::unordered_map<NodePath, std::vector<Publication>, NodePath::Hash> waiting_;
  /// The paths of the nodes below "/data", in order, so that a subtree is one range.
  std::set<std::string, std::less<>> nodes_;
};

}  // namespace drovan
