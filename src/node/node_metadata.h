#pragma once

#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "core/variant.h"

namespace drovan {

/// The entries of a node whose keys start with `Prefix`, in key order. A copy is independent of the node.
template <char Prefix>
class Metadata {
 public:
  /// A key that has been checked. The constructors throw `broker_error::invalid_metadata_key`.
  class Key {
   public:
    Key(std::string text);
    Key(const char* text) : Key(std::string(text)) {}

    const std::string& get_key() const { return text_; }

   private:
    std::string text_;
  };

  /// `key`, with the prefix put before it if it lacks one.
  static std::string prefixed(const std::string& key) { return key.starts_with(Prefix) ? key : Prefix + key; }

  /// Returns whether the key is new.
  bool add_or_update(const Key& key, Variant value) {
    return entries_.insert_or_assign(key.get_key(), std::move(value)).second;
  }

  /// Returns whether the key was there.
  bool remove(const Key& key) { return entries_.erase(key.get_key()) != 0; }

  /// Null if the key is absent.
  const Variant* get(const Key& key) const {
    const auto found = entries_.find(key.get_key());
    return found == entries_.end() ? nullptr : &found->second;
  }

  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::map<std::string, Variant> entries_;
};

class Configs : public Metadata<'$'> {
 public:
  static bool is_config(std::string_view key) { return key.starts_with('$'); }

  /// Whether only the node model itself may set this config.
  static bool is_internal_key(std::string_view key);

  /// The prefixed key of a config that a program names. Throws `refusal` if it is reserved.
  static std::string custom_key(const std::string& key, std::error_code refusal);

  /// Whether the value is encrypted on disk.
  static bool is_password(std::string_view key) { return key.starts_with("$$") && key.ends_with("password"); }

  /// Whether the value is kept out of lists and log lines.
  static bool is_secret(std::string_view key) { return key.starts_with("$$$") || is_password(key); }
};

class Attributes : public Metadata<'@'> {
 public:
  static bool is_attribute(std::string_view key) { return key.starts_with('@'); }
};

}  // namespace drovan
