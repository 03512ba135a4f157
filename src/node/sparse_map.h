#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace drovan {

/// A table that takes one pointer until it has an entry, and gives its room back when its last entry goes: most
/// nodes of a tree are leaves, and a subscribed leaf should not pay for an empty table.
///
/// References to entries stay valid as long as those of `Table` do; erasing the last entry frees the table.
template <class Table>
class SparseTable {
 public:
  bool empty() const { return !table_; }
  std::size_t size() const { return table_ ? table_->size() : 0; }

  template <class Key>
  bool erase(const Key& key) {
    if (!table_ || table_->erase(key) == 0) return false;
    settle();
    return true;
  }

  /// Erases the entries for which `predicate` holds.
  template <class Predicate>
  void erase_if(Predicate predicate) {
    if (!table_) return;
    using std::erase_if;
    erase_if(*table_, [&predicate](const auto& entry) { return predicate(entry); });
    settle();
  }

  auto begin() const { return table_ ? table_->cbegin() : none().cbegin(); }
  auto end() const { return table_ ? table_->cend() : none().cend(); }

 protected:
  /// The entry of `key`, or null.
  template <class Key>
  const typename Table::value_type* find_entry(const Key& key) const {
    if (!table_) return nullptr;
    const auto found = table_->find(key);
    return found == table_->end() ? nullptr : &*found;
  }

  Table& table() {
    if (!table_) table_ = std::make_unique<Table>();
    return *table_;
  }

 private:
  static const Table& none() {
    static const Table empty;
    return empty;
  }

  void settle() {
    if (table_->empty()) table_.reset();
  }

  std::unique_ptr<Table> table_;
};

template <class Map>
class SparseMap : public SparseTable<Map> {
 public:
  using key_type = typename Map::key_type;
  using mapped_type = typename Map::mapped_type;

  /// Null if there is no such entry.
  template <class Key>
  const mapped_type* find(const Key& key) const {
    const auto* entry = this->find_entry(key);
    return entry ? &entry->second : nullptr;
  }

  /// The entry of `key`, value-initialised if it is new.
  template <class Key>
  mapped_type& operator[](Key&& key) {
    return this->table()[std::forward<Key>(key)];
  }

  /// False, and nothing changes, if `key` is taken.
  template <class Key, class Value>
  bool try_emplace(Key&& key, Value&& value) {
    return this->table().try_emplace(std::forward<Key>(key), std::forward<Value>(value)).second;
  }
};

/// The same for a set, whose entries hold their keys.
template <class Set>
class SparseSet : public SparseTable<Set> {
 public:
  using value_type = typename Set::value_type;

  /// Null if there is no such entry.
  template <class Key>
  const value_type* find(const Key& key) const {
    return this->find_entry(key);
  }

  /// False, and nothing changes, if the key of `value` is taken.
  bool insert(value_type value) { return this->table().insert(std::move(value)).second; }
};

}  // namespace drovan
