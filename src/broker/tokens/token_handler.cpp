/*
 * Admits a new link in two phases. `check` runs at the hello: it judges the name and the token,
 * reserves the name and leaves what it found in the `LinkAdmission`. `admit` acts on that later:
 * it spends one use of the token and creates the link under the reserved name. The token can
 * change between the two, so `admit` looks it up and judges it again, and a creation that fails
 * gives the use back.
 */
#include "broker/tokens/token_handler.h"

#include "core/logging.h"
#include "protocol/token_hash.h"

namespace drovan {

std::error_code TokenHandler::check(const DsId& dsid, const Query& query, bool local, const std::string& address,
                                    LinkAdmission& admission) {
  // Comes first, so that a registered link needs no token. It gets no reservation, which is how
  // `admit` tells it from a new one.
  if (auto path = link_registry_->path_of(dsid)) {
    SYLVAN_DEBUG(l1, "TokenHandler", "link already registered");
    admission.path = std::move(*path);
    return {};
  }
  SYLVAN_DEBUG(l1, "TokenHandler", "link not registered");
  if (!is_usable_link_name(dsid.get_name())) return orn_error::invalid_name_characters;
  if (const auto unseen = first_unseen_character(dsid.get_name())) throw unseen_character_in_name(*unseen);

  if (const auto hash = query.find("token"); hash == query.end()) {
    SYLVAN_DEBUG(l1, "TokenHandler", "no token provided in parameters");
    if (!allow_all_links_ && !local) return broker_error::token_not_provided;
  } else {
    SYLVAN_DEBUG(l1, "TokenHandler", "token present in parameters");
    // The id part only finds the token; the whole hash is verified against it afterwards.
    if (const auto token = token_registry_->get(get_tokenid(hash->second))) {
      if (const auto refusal = check_token(dsid, hash->second, *token)) return refusal;
      admission.token_id = get_tokenid(token->token);
    } else {
      SYLVAN_DEBUG(l1, "TokenHandler", "token not found");
      // With all links allowed, an unknown token counts as none, but one that is found and refused
      // still turns the link away.
      if (!allow_all_links_) return broker_error::token_not_found;
    }
  }
  // A link that only `allow_all_links_` lets in is a stranger; a local one or one with a token is
  // not.
  const LinkRegistry::Newcomer newcomer{.stranger = admission.token_id.empty() && !local, .address = address};
  auto [reservation, refusal] = link_registry_->reserve(dsid, newcomer);
  if (refusal) return refusal;
  admission.reservation = std::move(reservation);
  admission.path = downstream_path() / admission.reservation->name();
  admission.trusted = local;
  return {};
}

std::error_code TokenHandler::check_token(const DsId& dsid, const std::string& hash, const TokenData& token) const {
  SYLVAN_DEBUG(l1, "TokenHandler", "token found");
  if (!TokenHash::verify(hash, token.token, dsid)) return broker_error::token_verification_failed;
  return check_use(token);
}

std::error_code TokenHandler::check_use(const TokenData& token) {
  // Zero means used up, while an empty count skips the test.
  if (token.count && *token.count <= 0) return broker_error::token_connection_count_exceeded;
  if (time_helper::check_timerange(token.range, std::chrono::system_clock::now()) != 0) {
    return broker_error::token_not_active;
  }
  return {};
}

void TokenHandler::admit(const DsId& dsid, const LinkAdmission& admission, const LinkRegistry::LinkHandler& on_link) {
  if (!admission.reservation) {
    // Cleared since its hello, it is a stranger again.
    if (!link_registry_->await_link(dsid, on_link)) notify(on_link, NodePath(), broker_error::link_not_found);
    return;
  }
  if (admission.token_id.empty()) {
    SYLVAN_DEBUG(l1, "TokenHandler", "creating downstream");
    return link_registry_->create_and_add_link(*admission.reservation, admission.trusted, {}, on_link);
  }

  const std::string& id = admission.token_id;
  std::string group;
  {
    // Two links may have passed `check` on the same last use. Here the first takes the count from
    // 1 to 0, and the second then reads 0 and is refused.
    const std::lock_guard lock(mutex_);
    const auto token = token_registry_->get(id);
    std::error_code refusal = token ? check_use(*token) : broker_error::token_not_found;
    if (!refusal && !token_registry_->consume(id)) refusal = broker_error::token_not_consumed;
    if (refusal) {
      notify(on_link, NodePath(), refusal);
      return;
    }
    // The group is the one that the token has now, not the one it had at the hello.
    group = token->group;
  }
  SYLVAN_DEBUG(l1, "TokenHandler", "token consumed");
  SYLVAN_DEBUG(l1, "TokenHandler", "creating downstream");
  // The outcome may come after this call has returned, so the lambda owns all that it needs. The
  // refund comes before `on_link` hears of the error.
  auto on_outcome = [tokens = token_registry_, id, on_link](const NodePath& path, const std::error_code& error) {
    if (error) notify([&] { tokens->refund(id); });
    on_link(path, error);
  };
  link_registry_->create_and_add_link(*admission.reservation, admission.trusted, {{"$$token", id}, {"$$group", group}},
                                      std::move(on_outcome));
}

}  // namespace drovan
