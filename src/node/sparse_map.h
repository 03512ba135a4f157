#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace drovan {

/// A map that takes one pointer until it has an entry, and gives its room back when its last entry goes: most nodes
/// of a tree are leaves, and a subscribed leaf should not pay for an empty table.
///
/// References to entries stay valid as long as those of `Map` do; erasing the last entry frees the table.
template <class Map>
class SparseMap {
 public:
  using key_type = typename Map::key_type;
  using mapped_type = typename Map::mapped_type;

  bool empty() const { return !map_; }
  std::size_t size() const { return map_ ? map_->size() : 0; }

  /// Null if there is no such entry.
  template <class Key>
  const mapped_type* find(const Key& key) const {
    if (!map_) return nullptr;
    const auto found = map_->find(key);
    return found == map_->end() ? nullptr : &found->second;
  }

  /// The entry of `key`, value-initialised if it is new.
  template <class Key>
  mapped_type& operator[](Key&& key) {
    return table()[std::forward<Key>(key)];
  }

  /// False, and nothing changes, if `key` is taken.
  template <class Key, class Value>
  bool try_emplace(Key&& key, Value&& value) {
    return table().try_emplace(std::forward<Key>(key), std::forward<Value>(value)).second;
  }

  template <class Key>
  bool erase(const Key& key) {
    if (!map_ || map_->erase(key) == 0) return false;
    settle();
    return true;
  }

  /// Erases the (key, value) pairs for which `predicate` holds.
  template <class Predicate>
  void erase_if(Predicate predicate) {
    if (!map_) return;
    using std::erase_if;
    erase_if(*map_, [&predicate](const auto& entry) { return predicate(entry); });
    settle();
  }

  auto begin() const { return map_ ? map_->cbegin() : none().cbegin(); }
  auto end() const { return map_ ? map_->cend() : none().cend(); }

 private:
  static const Map& none() {
    static const Map empty;
    return empty;
  }

  Map& table() {
    if (!map_) map_ = std::make_unique<Map>();
    return *map_;
  }

  void settle() {
    if (map_->empty()) map_.reset();
  }

  std::unique_ptr<Map> map_;
};

}  // namespace drovan
