#pragma once

#include <filesystem>
#include <memory>

#include "protocol/key.h"

namespace drovan {

/// The key file of a link or broker. It is the instance's identity, so it is written once and never replaced.
class KeyStore {
 public:
  /// Loads the key at `path`, or creates and stores one when there is no file.
  /// Throws when a file is there but holds no key, and leaves that file untouched.
  explicit KeyStore(const std::filesystem::path& path);

  const std::shared_ptr<const Key>& get_key() const { return key_; }

  /// Reads the key at `path`; false when there is no such file.
  bool load(const std::filesystem::path& path);

  /// Writes a new key file that only its owner can read. It appears whole or not at all.
  /// Throws `crypto_error::key_store_error` when `path` exists.
  static void store(const std::filesystem::path& path, const std::shared_ptr<const Key>& key);

  std::shared_ptr<const Key> create() const { return Key::create_key(); }

 private:
  std::shared_ptr<const Key> key_;
};

}  // namespace drovan
