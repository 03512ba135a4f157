#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "broker/tokens/token_data.h"

namespace drovan {

class ISystem;

/// The tokens by their ids, each kept as a file in the folder "tokens", encrypted with the broker's key.
///
/// Any thread that may wait for the disk may call it. A change holds only once it is on the disk: when the file
/// cannot be written, the call throws `broker_error::token_registry_add_error` and the token stays as it was.
class TokenRegistry {
 public:
  using TokenVisitor = std::function<void(const std::string& id, const TokenData&)>;
  /// Told the uses left after each change, without the registry's lock.
  using CountWatcher = std::function<void(const std::string& id, std::int64_t left)>;

  explicit TokenRegistry(ISystem& system) : system_(system) {}

  /// Creates or loads the folder and reports each token. Whatever else is in it is logged and skipped.
  /// Throws `broker_error::token_registry_file_error` if there can be no such folder.
  void init(const TokenVisitor& on_token);

  /// Makes a token with the time range, count, mark and group of `data`. Throws `broker_error::invalid_timerange`.
  TokenData add(TokenData data);
  std::optional<TokenData> get(const std::string& id) const;

  // These return false if there is no such token.

  /// Counts one use; also false if there is none left.
  bool consume(const std::string& id);
  /// Takes back a use that `consume` has counted.
  bool refund(const std::string& id);
  bool update_group(const std::string& id, const std::string& group);
  /// Set once, before any use.
  void watch_counts(CountWatcher watcher) { count_watcher_ = std::move(watcher); }
  /// Throws `broker_error::token_registry_remove_error`, and keeps the token, if its file stays.
  bool remove(const std::string& id);

 private:
  std::optional<TokenData> load(const std::filesystem::path& file) const;
  std::string generate_token() const;
  bool change_count(const std::string& id, int change);
  /// Writes the file, and then the map.
  void write(const TokenData& data);

  ISystem& system_;
  mutable std::mutex mutex_;
  std::map<std::string, TokenData> tokens_;
  CountWatcher count_watcher_;
};

}  // namespace drovan
