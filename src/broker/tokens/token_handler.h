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

/// What the check of a link's hello has found, for the handshake that proves its key to act on.
struct LinkAdmission {
  NodePath path;                                           ///< The link's node, or where it is going to be.
  std::shared_ptr<LinkRegistry::Reservation> reservation;  ///< A new link's name; empty for a registered link.
  std::string token_id;                                    ///< The token whose use a new link costs, if any.
  bool trusted = false;
};

/// Decides whether a link may connect, and registers one that is new once it has proved its key.
class TokenHandler {
 public:
  TokenHandler(std::shared_ptr<LinkRegistry> link_registry, std::shared_ptr<TokenRegistry> token_registry,
               bool allow_all_links)
      : link_registry_(std::move(link_registry)),
        token_registry_(std::move(token_registry)),
        allow_all_links_(allow_all_links) {}

  /// A registered link passes. A new one needs a valid "token" in `query`; it may come without if it is `local` or all
  /// links are allowed; and the registry must have room for it, within the quota of its `address` if it has neither.
  /// Returns why the link is refused, or else fills `admission`. It registers nothing and uses no token. A new name
  /// that holds a character that cannot be seen is refused with an exception that names it.
  std::error_code check(const DsId& dsid, const Query& query, bool local, const std::string& address,
                        LinkAdmission& admission);

  /// Registers a link that `check` has admitted, now that it has proved its key, and counts its token's use. `on_link`
  /// gets its node, at once or later, or an error. Throws what the token registry throws. For any thread that may
  /// wait for the disk.
  void admit(const DsId& dsid, const LinkAdmission& admission, const LinkRegistry::LinkHandler& on_link);

 private:
  std::error_code check_token(const DsId& dsid, const std::string& hash, const TokenData& token) const;
  /// Why the token admits no link now.
  static std::error_code check_use(const TokenData& token);

  const std::shared_ptr<LinkRegistry> link_registry_;
  const std::shared_ptr<TokenRegistry> token_registry_;
  const bool allow_all_links_;
  std::mutex mutex_;  // makes one step of finding a token usable and counting its use
};

}  // namespace drovan
