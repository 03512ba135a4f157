/*
 * Shows the tokens of the registry as nodes below "/sys/tokens/root" and turns the actions on them
 * into calls to the registry. `load_tokens` and `add_token` both end in `create_token_node`, which
 * gives a token a node named by its id, with its own actions. Counts flow the other way: the
 * registry reports a change, and `show_count` passes it to the node. The registry is changed first
 * and the nodes follow, so a node never announces a token that is not stored.
 */
#include "broker/tokens/tokens.h"

#include <optional>
#include <string>

#include "core/logging.h"
#include "core/secrets.h"
#include "core/time_helper.h"
#include "node/node_actor.h"
#include "node/orn_node_updater.h"

namespace drovan {
namespace {

const NodePath root_path = "/sys/tokens/root";

}  // namespace

Tokens::Tokens(ISystem& system, std::shared_ptr<TokenRegistry> token_registry)
    : system_(system), token_registry_(std::move(token_registry)) {
  // The registry keeps a bare `this`, so this object must still exist at the last change of a
  // count. Setting the watcher here puts it in place before any token is loaded through this
  // object.
  token_registry_->watch_counts(std::bind_front(&Tokens::show_count, this));
}

void Tokens::add_actions(Callback done) {
  const ActionNode add{
      .name = "addToken",
      .display_name = "Add Token",
      .level = PermissionLevel::config,
      .handler = std::bind_front(&Tokens::add_token, this),
      .params = {parameter("TimeRange", ValueType::string).editor(editor::DateRange()),
                 parameter("Count", ValueType::number,
                           "how many links this token can admit, at least 1; without it, any number"),
                 parameter("Managed", ValueType::bool_,
                           "a mark for the operator, stored and shown with the token; deleting a token, managed or "
                           "not, removes no link"),
                 parameter("Group", ValueType::string, "default permission group")},
      .columns = {{"tokenName", ValueType::string}},
      .profile = "static"};
  auto report = [done = std::move(done)](const std::error_code& error) {
    if (error) {
      SYLVAN_LOG(error, error, "/sys/tokens creation");
    } else {
      SYLVAN_DEBUG(l1, "Tokens", "created /sys/tokens");
    }
    notify(done, error);
  };
  // The levels are listed from the top down, each the parent of the next.
  add_levels(system_, {plain_node(root_path.get_parent_path()), plain_node(root_path), action_nodes(root_path, {add})},
             std::move(report));
}

void Tokens::load_tokens(Done done) {
  std::vector<TokenData> loaded;
  // The tokens are gathered first because the countdown must know their number before the first
  // node reports to it.
  token_registry_->init([&](const std::string&, const TokenData& data) { loaded.push_back(data); });
  const Countdown created(loaded.size(), std::move(done));
  for (const TokenData& data : loaded) create_token_node(data, created);
}

void Tokens::create_token_node(const TokenData& data, Callback done) {
  const std::string id = get_tokenid(data.token);
  const NodePath path = root_path / id;
  orn_sdk::NodeBuilder builder = plain_node(path);
  // The node shows the id in clear and a mask in place of the secret part.
  builder.config("$$token", id + std::string(secrets::mask))
      .config("$$timerange", data.time_range)
      .config("$$managed", data.managed)
      .config("$$group", data.group);
  // Without a limit there is no "$$count" at all, which tells such a token from one that is used
  // up and shows 0.
  if (data.count) builder.config("$$count", *data.count);

  const std::vector<ActionNode> actions = {
      {"delete", "Delete", PermissionLevel::config, std::bind_front(&Tokens::remove_token, this)},
      {"updateGroup",
       "Update Group",
       PermissionLevel::config,
       std::bind_front(&Tokens::update_token_group, this),
       {parameter("Group", ValueType::string)}}};
  add_levels(system_, {std::move(builder), action_nodes(path, actions)}, std::move(done));
}

namespace {

constexpr const char* time_range_form =
    "two times joined by '/', the first before the second, such as "
    "2026-01-01T00:00:00.000+00:00/2027-01-01T00:00:00.000+00:00";

/// Why the parameters of "addToken" make no token, or nothing.
std::optional<std::string> refusal_of(const Variant& params) {
  const Variant* range = params.get("TimeRange");
  if (!range || !range->is_string()) return std::string("TimeRange is needed: ") + time_range_form;
  try {
    // Parsed only for the error, so that the caller gets a message with the expected form; the
    // registry parses the text again when it adds the token.
    time_helper::parse_timerange(range->as_string());
  } catch (const exception& failure) {
    return "TimeRange is no time range (" + failure.detail() + "): give " + time_range_form;
  }
  if (const Variant* managed = params.get("Managed"); managed && !managed->is_null() && !managed->is_bool()) {
    return std::string("Managed must be true or false, or left out for false");
  }
  // Null is the same as leaving the parameter out. A text such as "3" is refused here, while 0
  // passes and is turned away by `add_token`.
  if (const Variant* count = params.get("Count"); count && !count->is_null() && !count->is_integer()) {
    return std::string(
        "Count must be a whole number, at least 1; leave it out for a token that admits any number "
        "of links");
  }
  return std::nullopt;
}

}  // namespace

void Tokens::add_token(const Invocation& call) {
  if (const auto refusal = refusal_of(call.params)) return call.reply.fail(*refusal);
  // May be missing or null even after the check, and both mean false; hence `as_bool` is asked
  // only of a real bool.
  const Variant* managed = call.params.get("Managed");
  TokenData wanted{.time_range = call.text("TimeRange"),
                   .managed = managed && managed->is_bool() && managed->as_bool(),
                   .group = call.text_or("Group", "")};
  if (const Variant* count = call.params.get("Count"); count && !count->is_null()) wanted.count = count->as_int();
  // A count of 0 would make a token that is used up from the start, since `consume` needs at least
  // 1.
  if (wanted.count && *wanted.count < 1) {
    return call.reply.fail("Count must be at least 1; leave it out for a token that admits any number of links");
  }
  const TokenData made = token_registry_->add(std::move(wanted));
  // The node may be finished after this handler has returned, so the callback holds copies of the
  // reply and the token. The reply carries the whole token, which the node shows only masked.
  create_token_node(made, [reply = call.reply, token = made.token](const std::error_code& error) {
    error ? reply(error) : reply.succeed({token});
  });
}

// Runs on the thread that has changed the count, such as one that admits a link, and leaves the
// update to the node's actor. After the last use `left` is 0.
void Tokens::show_count(const std::string& id, std::int64_t left) {
  orn_sdk::NodeUpdater updater(root_path / id);
  updater.config("$$count", left);
  system_.call_actor(updater.get_path(), &NodeActor::update_node, updater, empty_callback);
}

void Tokens::remove_token(const Invocation& call) {
  try {
    // `call.path` is the token's node, so its name is the id. The registry goes first: if the
    // removal throws, the node stays, and the operator can try again.
    if (!token_registry_->remove(call.path.get_name())) return call.reply(broker_error::child_not_found);
  } catch (const exception& failure) {
    handle_exception();
    return call.reply.fail(failure.what());
  }
  // The removal ends this invocation, but cannot reach its node before the handler has returned.
  remove_node(system_, call.path, empty_callback);
  call.reply.succeed();
}

void Tokens::update_token_group(const Invocation& call) {
  // False stands for an id that the registry does not know; a failed write comes as an exception
  // instead.
  const bool updated = token_registry_->update_group(call.path.get_name(), call.text("Group"));
  updated ? call.reply.succeed() : call.reply.fail("Updating group failed");
}

}  // namespace drovan
