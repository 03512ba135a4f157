#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/actor.h"
#include "core/brief_mutex.h"

namespace drovan {

/// The actors by path, for any thread. No actor is called or destroyed under its lock.
class ActorRegistry {
 public:
  /// False when the actor's path is taken.
  bool add(const std::shared_ptr<Actor>& actor);
  /// False when there is none.
  bool remove(const NodePath& path);
  void clear();

  std::shared_ptr<Actor> find(const NodePath& path) const;
  /// Linear in the length of `path`, however many segments it has.
  std::shared_ptr<Actor> find_nearest(const NodePath& path) const;

  /// Every path, with blanks between them.
  std::string describe() const;

 private:
  /// An ancestor of a path, looked up without being copied out of it.
  struct Prefix {
    std::string_view text;
    std::uint64_t hash;
    friend bool operator==(const Prefix& prefix, const NodePath& path) { return prefix.text == path.to_string(); }
  };

  struct Hash : NodePath::Hash {
    using is_transparent = void;
    using NodePath::Hash::operator();
    std::size_t operator()(const Prefix& prefix) const noexcept { return prefix.hash; }
  };

  using Actors = boost::unordered_flat_map<NodePath, std::shared_ptr<Actor>, Hash, std::equal_to<>>;

  template <class Key>
  std::shared_ptr<Actor> look_up(const Key& key) const;

  mutable BriefMutex mutex_;
  Actors actors_;
  std::atomic<std::size_t> longest_path_ = 0;  // of all that were ever added
};

}  // namespace drovan
