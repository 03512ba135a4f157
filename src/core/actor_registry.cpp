#include "core/actor_registry.h"

#include <algorithm>
#include <vector>

namespace drovan {

bool ActorRegistry::add(const std::shared_ptr<Actor>& actor) {
  const NodePath& path = actor->get_path();
  const std::lock_guard lock(mutex_);
  if (path.to_string().size() > longest_path_) longest_path_ = path.to_string().size();
  return actors_.try_emplace(path, actor).second;
}

bool ActorRegistry::remove(const NodePath& path) {
  std::shared_ptr<Actor> removed;
  const std::lock_guard lock(mutex_);
  const auto entry = actors_.find(path);
  if (entry == actors_.end()) return false;
  removed = std::move(entry->second);
  actors_.erase(entry);
  return true;
}

void ActorRegistry::clear() {
  Actors removed;
  const std::lock_guard lock(mutex_);
  removed.swap(actors_);
}

template <class Key>
std::shared_ptr<Actor> ActorRegistry::look_up(const Key& key) const {
  const std::lock_guard lock(mutex_);
  const auto entry = actors_.find(key);
  return entry == actors_.end() ? nullptr : entry->second;
}

std::shared_ptr<Actor> ActorRegistry::find(const NodePath& path) const {
  return look_up(Prefix{path.to_string(), path.get_hash()});
}

std::shared_ptr<Actor> ActorRegistry::find_nearest(const NodePath& path) const {
  if (auto actor = find(path)) return actor;

  // One pass hashes every ancestor that is short enough to be registered. No actor's path holds a NUL.
  const std::string_view full = path.to_string();
  const std::string_view text = full.substr(0, std::min(full.find('\0'), longest_path_ + 1));
  std::vector<Prefix> ancestors;
  std::uint64_t hash = FNVStringHash::basis;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i > 0) ancestors.push_back({text.substr(0, i), hash});
    hash = FNVStringHash::step(hash, text[i]);
    if (text[i] == '/' && i == 0) ancestors.push_back({"/", hash});
  }
  for (; !ancestors.empty(); ancestors.pop_back()) {
    if (auto actor = look_up(ancestors.back())) return actor;
  }
  return nullptr;
}

std::string ActorRegistry::describe() const {
  std::string paths;
  const std::lock_guard lock(mutex_);
  for (const auto& [path, actor] : actors_) {
    if (!paths.empty()) paths += ' ';
    paths += path.to_string();
  }
  return paths;
}

}  // namespace drovan
