#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "broker/links/link_registry.h"
#include "broker/tokens/token_registry.h"

namespace drovan {

/// The parameters of a request target, not percent-decoded.
using Query = std::map<std::string, std::string>;

/// Decides whether a link may connect, and registers one that is new.
class TokenHandler {
 public:
  TokenHandler(std::shared_ptr<LinkRegistry> link_registry, std::shared_ptr<TokenRegistry> token_registry,
               bool allow_all_links)
      : link_registry_(std::move(link_registry)),
        token_registry_(std::move(token_registry)),
        allow_all_links_(allow_all_links) {}

  /// A registered link passes. A new one needs a valid "token" in `query`; it may come without if it is `local` or all
  /// links are allowed. A token's use counts only if the link is registered with it.
  ///
  /// Returns why the link is refused, or else calls `on_link`, at once or later. Throws what the token registry
  /// throws. For any thread that may wait for the disk.
  std::error_code handle(const DsId& dsid, const Query& query, bool local, const LinkRegistry::LinkHandler& on_link);

 private:
  std::error_code admit_by_token(const DsId& dsid, const std::string& hash, const TokenData& token, bool local,
                                 const LinkRegistry::LinkHandler& on_link);

  const std::shared_ptr<LinkRegistry> link_registry_;
  const std::shared_ptr<TokenRegistry> token_registry_;
  const bool allow_all_links_;
  std::mutex mutex_;  // makes one step of finding a link unknown and registering it
};

}  // namespace drovan
