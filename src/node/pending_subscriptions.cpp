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
  auto& stored = by_child_[child_towards(path)][{path, subscriber}];
  qos = std::max(qos, stored.subscription.qos);
  stored = std::move(entry);
}

void PendingSubscriptions::remove(const NodePath& path, const LinkNodePath& subscriber) {
  erase(path, subscriber);
  forget(path, subscriber);
}

std::vector<PendingSubscriptions::Entry> PendingSubscriptions::take(const std::string& child) {
  std::vector<Entry> taken;
  auto entries = by_child_.extract(child);
  if (!entries) return taken;
  for (auto& [key, entry] : entries.mapped()) {
    forget(key.first, key.second);
    taken.push_back(std::move(entry));
  }
  return taken;
}

void PendingSubscriptions::note_handed_down(const NodePath& path, const LinkNodePath& subscriber) {
  if (path.get_parent_path() != node_path_) by_subscriber_[subscriber].insert(path);
}

std::unordered_set<std::string> PendingSubscriptions::purge(const LinkNodePath& subscriber) {
  std::unordered_set<std::string> children;
  const auto paths = by_subscriber_.extract(subscriber);
  if (!paths) return children;
  for (const auto& path : paths.mapped()) {
    if (!erase(path, subscriber)) children.insert(child_towards(path));
  }
  return children;
}

bool PendingSubscriptions::erase(const NodePath& path, const LinkNodePath& subscriber) {
  const auto entries = by_child_.find(child_towards(path));
  if (entries == by_child_.end() || !entries->second.erase({path, subscriber})) return false;
  if (entries->second.empty()) by_child_.erase(entries);
  return true;
}

void PendingSubscriptions::forget(const NodePath& path, const LinkNodePath& subscriber) {
  const auto paths = by_subscriber_.find(subscriber);
  if (paths == by_subscriber_.end()) return;
  paths->second.erase(path);
  if (paths->second.empty()) by_subscriber_.erase(paths);
}

}  // namespace drovan
