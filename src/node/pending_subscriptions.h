#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/actor_interfaces.h"
#include "core/ordered_index.h"
#include "protocol/message.h"

namespace drovan {

/// The subscriptions to paths below one node that do not exist yet: at most one per path and subscriber.
class PendingSubscriptions {
 public:
  /// The node that comes to serve it checks the requester's rights.
  struct Entry {
    Subscription subscription;
    Groups groups;
    PermissionLevel permit = PermissionLevel::none;
  };

  explicit PendingSubscriptions(NodePath node_path) : node_path_(std::move(node_path)) {}

  /// The name of the child that `path` leads to or through.
  std::string child_towards(const NodePath& path) const;

  /// A repeated subscription takes the place of the first, but never lowers its QoS.
  void add(Entry entry);
  void remove(const NodePath& path, const LinkNodePath& subscriber);
  /// Takes out the entries at and below a child, in their order of arrival.
  std::vector<Entry> take(const std::string& child);
  /// Remembers that a subscription has gone on to a child, where it may be pending in turn.
  void note_handed_down(const NodePath& path, const LinkNodePath& subscriber);
  /// Drops the subscriber's entries and returns the names of the children that may hold more.
  std::unordered_set<std::string> purge(const LinkNodePath& subscriber);

 private:
  using Key = std::pair<NodePath, LinkNodePath>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return key.first.get_hash() * 31 + key.second.get_path().get_hash();
    }
  };

  bool erase(const NodePath& path, const LinkNodePath& subscriber);
  void forget(const NodePath& path, const LinkNodePath& subscriber);

  const NodePath node_path_;
  std::unordered_map<std::string, OrderedIndex<Key, Entry, KeyHash>> by_child_;
  /// The paths that are pending here or may be further down.
  std::unordered_map<LinkNodePath, std::unordered_set<NodePath, NodePath::Hash>, LinkNodePath::Hash> by_subscriber_;
};

}  // namespace drovan
