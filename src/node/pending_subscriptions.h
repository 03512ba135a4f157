#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/actor_interfaces.h"
#include "core/ordered_index.h"
#include "protocol/message.h"

namespace drovan {

/// The subscriptions to paths below one node that do not exist yet (at most one per path and subscriber), and those
/// that this node has handed on to a child of its own, where they may be waiting in turn.
///
/// A handed-on record lasts only while the subscription may still be waiting below: the child reports back when it
/// serves, refuses or drops it, and the child's removal ends every record through it. So what the records cost follows
/// the subscriptions that wait, never the history of a connection.
class PendingSubscriptions {
 public:
  /// The node that comes to serve it checks the requester's rights.
  struct Entry {
    Subscription subscription;
    Groups groups;
    PermissionLevel permit = PermissionLevel::none;
  };
  using Key = std::pair<NodePath, LinkNodePath>;

  explicit PendingSubscriptions(NodePath node_path) : node_path_(std::move(node_path)) {}

  /// The name of the child that `path` leads to or through.
  std::string child_towards(const NodePath& path) const;

  /// A repeated subscription takes the place of the first, but never lowers its QoS.
  void add(Entry entry);
  /// Whether a subscription was waiting here or had been handed on from here.
  bool remove(const NodePath& path, const LinkNodePath& subscriber);
  /// Takes out the entries at and below a child, in their order of arrival.
  std::vector<Entry> take(const std::string& child);
  /// Takes out every entry, and forgets what was handed on.
  std::vector<Entry> take_all();
  /// Remembers that a subscription has gone on to a child, where it may be pending in turn.
  void note_handed_down(const NodePath& path, const LinkNodePath& subscriber);
  /// Forgets a subscription that no longer waits below the child it went to. Whether it had been handed on from here.
  bool settle(const NodePath& path, const LinkNodePath& subscriber);
  /// Forgets what went to a child that is being removed, and returns it.
  std::vector<Key> forget_child(const std::string& child);
  /// Drops the subscriber's entries and returns the names of the children that may hold more.
  std::unordered_set<std::string> purge(const LinkNodePath& subscriber);

  bool empty() const { return by_child_.empty(); }

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return key.first.get_hash() * 31 + key.second.get_path().get_hash();
    }
  };
  /// What waits here for one child, and what has gone on to it.
  struct Below {
    OrderedIndex<Key, Entry, KeyHash> pending;
    std::unordered_set<Key, KeyHash> handed_down;
  };

  enum class Held { nothing, pending, handed_down };
  Held erase(const NodePath& path, const LinkNodePath& subscriber);
  void forget(const NodePath& path, const LinkNodePath& subscriber);

  const NodePath node_path_;
  std::unordered_map<std::string, Below> by_child_;
  /// The paths that are pending here or may be further down.
  std::unordered_map<LinkNodePath, std::unordered_set<NodePath, NodePath::Hash>, LinkNodePath::Hash> by_subscriber_;
};

}  // namespace drovan
