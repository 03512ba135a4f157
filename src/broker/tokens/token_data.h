#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time_helper.h"
#include "core/token_shape.h"

namespace drovan {

/// A token that admits new links.
struct TokenData {
  /// Reads what `to_json` has written for the token `id`. What it throws says what is wrong and never holds the token.
  static TokenData from_json(const std::string& id, std::string_view text);
  std::string to_json() const;

  std::string token;       ///< The id and the secret part.
  std::string time_range;  ///< When it is valid, as the operator wrote it.
  time_helper::TimeRange range;
  std::optional<std::int64_t> count;  ///< How many more links it admits; empty for no limit.
  bool managed = false;               ///< Only stored and shown.
  std::string group;                  ///< The permission group of the links that it admits.
};

/// The id with which a token, or the hash that a link makes of it, begins.
inline std::string get_tokenid(std::string_view token) { return std::string(token.substr(0, token_shape::id_length)); }

}  // namespace drovan
