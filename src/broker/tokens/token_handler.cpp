#include "broker/tokens/token_handler.h"

#include "core/logging.h"
#include "protocol/token_hash.h"

namespace drovan {

std::error_code TokenHandler::handle(const DsId& dsid, const Query& query, bool local,
                                     const LinkRegistry::LinkHandler& on_link) {
  const std::lock_guard lock(mutex_);
  if (link_registry_->await_link(dsid, on_link)) {
    SYLVAN_DEBUG(l1, "TokenHandler", "link already registered");
    return {};
  }
  SYLVAN_DEBUG(l1, "TokenHandler", "link not registered");
  if (!is_usable_link_name(dsid.get_name())) return orn_error::invalid_name_characters;

  if (const auto hash = query.find("token"); hash == query.end()) {
    SYLVAN_DEBUG(l1, "TokenHandler", "no token provided in parameters");
    if (!allow_all_links_ && !local) return broker_error::token_not_provided;
  } else {
    SYLVAN_DEBUG(l1, "TokenHandler", "token present in parameters");
    if (const auto token = token_registry_->get(get_tokenid(hash->second))) {
      return admit_by_token(dsid, hash->second, *token, local, on_link);
    }
    SYLVAN_DEBUG(l1, "TokenHandler", "token not found");
    if (!allow_all_links_) return broker_error::token_not_found;
  }
  SYLVAN_DEBUG(l1, "TokenHandler", "creating downstream");
  link_registry_->create_and_add_link(dsid, local, {}, on_link);
  return {};
}

std::error_code TokenHandler::admit_by_token(const DsId& dsid, const std::string& hash, const TokenData& token,
                                             bool local, const LinkRegistry::LinkHandler& on_link) {
  SYLVAN_DEBUG(l1, "TokenHandler", "token found");
  const std::string id = get_tokenid(token.token);
  if (!TokenHash::verify(hash, token.token, dsid)) return broker_error::token_verification_failed;
  if (token.count && *token.count <= 0) return broker_error::token_connection_count_exceeded;
  if (time_helper::check_timerange(token.range, std::chrono::system_clock::now()) != 0) {
    return broker_error::token_not_active;
  }
  if (!token_registry_->consume(id)) return broker_error::token_not_consumed;
  SYLVAN_DEBUG(l1, "TokenHandler", "token consumed");

  SYLVAN_DEBUG(l1, "TokenHandler", "creating downstream");
  auto on_outcome = [tokens = token_registry_, id, on_link](const NodePath& path, const std::error_code& error) {
    if (error) notify([&] { tokens->refund(id); });
    on_link(path, error);
  };
  link_registry_->create_and_add_link(dsid, local, {{"$$token", id}, {"$$group", token.group}}, std::move(on_outcome));
  return {};
}

}  // namespace drovan
