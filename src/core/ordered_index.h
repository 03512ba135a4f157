#pragma once

#include <functional>
#include <list>
#include <ranges>
#include <unordered_map>
#include <utility>

namespace drovan {

/// A hash map that is walked in the order of insertion. Entries keep their address until they are erased.
template <class Key, class Value, class Hash = std::hash<Key>>
class OrderedIndex {
 public:
  OrderedIndex() = default;
  OrderedIndex(OrderedIndex&&) noexcept = default;
  OrderedIndex& operator=(OrderedIndex&&) noexcept = default;

  /// Null if there is no such entry.
  const Value* find(const Key& key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  Value* find(const Key& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

  /// The entry of `key`; a new, value-initialised one at the end if there was none.
  Value& operator[](const Key& key) {
    if (auto* value = find(key)) return *value;
    auto& entry = entries_.emplace_back(key, Value());
    index_.emplace(entry.first, std::prev(entries_.end()));
    return entry.second;
  }

  bool erase(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    const auto entry = found->second;
    index_.erase(found);
    entries_.erase(entry);
    return true;
  }

  bool contains(const Key& key) const { return index_.contains(key); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  /// The (key, value) pairs.
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto values() const { return std::views::values(entries_); }

 private:
  using Entries = std::list<std::pair<const Key, Value>>;

  Entries entries_;
  std::unordered_map<std::reference_wrapper<const Key>, typename Entries::iterator, Hash, std::equal_to<Key>> index_;
};

}  // namespace drovan
