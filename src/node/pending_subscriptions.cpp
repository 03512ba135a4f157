#include "node/pending_subscriptions.h"

#include <algorithm>

namespace drovan {

std::string PendingSubscriptions::child_towards(const NodePath& path) const {
  NodePath rest;
  return path.rebase(node_path_).get_base(rest).to_string();
}

void PendingSubscriptions::add(Entry entry) {
  auto& [path, subscriber, sid, qos] = entry.subscription;
  by_subscriber_[subscriber].insert(path);
  Below& below = by_child_[child_towards(path)];
  below.handed_down.erase({path, subscriber});
  auto& stored = below.pending[{path, subscriber}];
  qos = std::max(qos, stored.subscription.qos);
  stored = std::move(entry);
}

bool PendingSubscriptions::remove(const NodePath& path, const LinkNodePath& subscriber) {
  const bool held = erase(path, subscriber) != Held::nothing;
  if (held) forget(path, subscriber);
  return held;
}

std::vector<PendingSubscriptions::Entry> PendingSubscriptions::take(const std::string& child) {
  std::vector<Entry> taken;
  const auto below = by_child_.find(child);
  if (below == by_child_.end()) return taken;
  for (auto& [key, entry] : below->second.pending) {
    forget(key.first, key.second);
    taken.push_back(std::move(entry));
  }
  below->second.pending = {};
  if (below->second.handed_down.empty()) by_child_.erase(below);
  return taken;
}

std::vector<PendingSubscriptions::Entry> PendingSubscriptions::take_all() {
  std::vector<Entry> taken;
  for (auto& [child, below] : std::exchange(by_child_, {})) {
    for (auto& [key, entry] : below.pending) taken.push_back(std::move(entry));
  }
  by_subscriber_.clear();
  return taken;
}

void PendingSubscriptions::note_handed_down(const NodePath& path, const LinkNodePath& subscriber) {
  by_subscriber_[subscriber].insert(path);
  by_child_[child_towards(path)].handed_down.insert({path, subscriber});
}

bool PendingSubscriptions::settle(const NodePath& path, const LinkNodePath& subscriber) {
  const auto below = by_child_.find(child_towards(path));
  if (below == by_child_.end() || below->second.handed_down.erase({path, subscriber}) == 0) return false;
  if (below->second.pending.empty() && below->second.handed_down.empty()) by_child_.erase(below);
  forget(path, subscriber);
  return true;
}

std::vector<PendingSubscriptions::Key> PendingSubscriptions::forget_child(const std::string& child) {
  std::vector<Key> gone;
  auto below = by_child_.extract(child);
  if (!below) return gone;
  for (const auto& [key, entry] : below.mapped().pending) forget(key.first, key.second);
  for (const Key& key : below.mapped().handed_down) {
    forget(key.first, key.second);
    gone.push_back(key);
  }
  return gone;
}

std::unordered_set<std::string> PendingSubscriptions::purge(const LinkNodePath& subscriber) {
  std::unordered_set<std::string> children;
  const auto paths = by_subscriber_.extract(subscriber);
  if (!paths) return children;
  for (const auto& path : paths.mapped()) {
    if (erase(path, subscriber) == Held::handed_down) children.insert(child_towards(path));
  }
  return children;
}

PendingSubscriptions::Held PendingSubscriptions::erase(const NodePath& path, const LinkNodePath& subscriber) {
  const auto below = by_child_.find(child_towards(path));
  if (below == by_child_.end()) return Held::nothing;
  Held held = Held::nothing;
  if (below->second.pending.erase({path, subscriber})) {
    held = Held::pending;
  } else if (below->second.handed_down.erase({path, subscriber}) != 0) {
    held = Held::handed_down;
  }
  if (below->second.pending.empty() && below->second.handed_down.empty()) by_child_.erase(below);
  return held;
}

void PendingSubscriptions::forget(const NodePath& path, const LinkNodePath& subscriber) {
  const auto paths = by_subscriber_.find(subscriber);
  if (paths == by_subscriber_.end()) return;
  paths->second.erase(path);
  if (paths->second.empty()) by_subscriber_.erase(paths);
}

}  // namespace drovan
