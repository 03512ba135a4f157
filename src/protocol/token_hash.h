#pragma once

#include <string>
#include <string_view>

#include "protocol/dsid.h"

namespace drovan {

/// How a link presents an admission token without sending it: the token's first 16 characters, by which the broker
/// finds the token, and a digest that binds the whole token to the link's identity.
class TokenHash {
 public:
  static std::string generate(std::string_view token, const DsId& ds_id);

  /// Whether `token_hash`, which may be any text a peer sent, was generated from `token` and `ds_id`.
  static bool verify(std::string_view token_hash, std::string_view token, const DsId& ds_id);
};

}  // namespace drovan
