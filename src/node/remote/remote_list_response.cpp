#include "core/base64.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/system.h"
#include "node/list_response.h"
#include "node/list_update_response.h"
#include "node/remote/remote_child_node_actor.h"
#include "node/remote/remote_link.h"
#include "node/remote/remote_names.h"
#include "protocol/message.h"

namespace drovan {
namespace {

constexpr std::string_view broker_profile = "dsa/broker";
constexpr std::string_view link_profile = "dsa/link";

/// A fresh identity of the same form as one made from a key's hash. Random bytes do as well as a key, and take no key
/// generation on the network thread that may run this.
std::string make_broker_uid(const Random& random) {
  constexpr std::uint16_t hash_bytes = 32;
  const std::string hash = Base64Helper::url_encode_base64(random.get_bytes(hash_bytes));
  return Base64Helper::url_encode_base64(std::vector<unsigned char>(hash.begin(), hash.end()));
}

}  // namespace

void RemoteChildNodeActor::process_list_response(veltra::orn_sdk::ListResponse&& response,
                                                 const std::error_code& error) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Process list response", path_);
  if (error == broker_error::link_disconnected) return;  // the list is replayed when the link is back
  if (error || !response.error.is_null()) {
    if (response.stream != StreamStatus::closed) details_->listing.close_upstream(*link_);
    decide_invokes(error ? error : orn_error::path_not_found);
    details_->listing.end(system(),
                          {.stream = StreamStatus::closed, .error = error_to_relay(error, std::move(response.error))});
    return end_listing();
  }

  SYLVAN_DEBUG(l3, "RemoteChildNodeActor", "Process list response updates", path_, without_secrets(response.updates));
  const bool closed = response.stream == StreamStatus::closed;
  // The first answer to a list is the node as the link has it now; the later ones say what changed.
  const bool fresh = details_->listing.take_answer();
  Variant::ArrayType changes;
  bool too_long = false;
  if (!closed || !response.updates.is_null()) {
    notify([&] { too_long = !apply(ListResponse::make_response(response.stream, response.updates), fresh, changes); });
  }
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Do list callback", path_);
  decide_invokes({});
  if (!details_) return;
  if (closed || too_long) {
    if (!closed) details_->listing.close_upstream(*link_);
    details_->listing.end(system(), {.stream = StreamStatus::closed,
                                     .updates = cached_rows(),
                                     .error = too_long ? error_to_relay(broker_error::list_too_long, {}) : Variant()});
    return end_listing();
  }
  details_->listing.send_changes(*this, node(), std::move(changes));
}

namespace {

/// The keys of the node's own rows that `rows` sets.
std::vector<std::string> own_keys(const ListResponse& rows) {
  std::vector<std::string> keys;
  if (!rows.is.empty()) keys.emplace_back("$is");
  for (const auto& [key, value] : rows.configs) keys.push_back(key);
  for (const auto& [key, value] : rows.attributes) keys.push_back(key);
  std::ranges::sort(keys);
  return keys;
}

/// The keys of the rows that a lister is sent of the node itself, in order.
std::vector<std::string> own_row_keys(const Node& node) {
  std::vector<std::string> keys;
  const Variant rows = ListUpdateResponse::update_list(node, {});
  for (const Variant& row : rows.as_array()) keys.push_back(row.as_array().front().as_string());
  std::ranges::sort(keys);
  return keys;
}

// Returns whether the parent's list needs to hear of it.
bool apply_profile(Node& told, const std::string& profile, const Random& random) {
  if (profile == broker_profile && told.get_profile() != broker_profile) {
    told.update_profile(profile);
    told.configs().add_or_update("$uid", make_broker_uid(random));
  } else if (!profile.empty() && profile != told.get_profile() && told.get_profile() != link_profile) {
    told.update_profile(profile);
    return true;
  }
  return false;
}

void apply_config(Node& told, const std::string& key, Variant value) {
  if (key == "$hidden") {
    told.set_hidden(value != Variant(false));
  } else if (key == "$name" && value.is_string()) {
    told.set_display_name(std::move(value.as_string()));
  } else if (key == "$invokable") {
    told.set_invokable(permission_level_from_string(value.as_string()));
  } else if (key == "$type") {
    told.set_value_type(value.as_string());
  } else if (key == "$writable") {
    told.set_writable(writable_from_string(value.as_string()));
  } else {
    told.configs().add_or_update(key, std::move(value));
  }
}

// A text or a writable level that a summary leaves out stays as the node's own list has given it.
void apply_summary(Node& told, const NodeListDescription& description) {
  if (!description.is.empty()) told.update_profile(description.is);
  if (!description.display_name.empty()) told.set_display_name(description.display_name);
  if (!description.type.empty()) told.set_value_type(description.type);
  if (description.writable != Writable::never) told.set_writable(description.writable);
  told.set_hidden(description.hidden);
  told.set_invokable(is_invokable(description.invokable) ? description.invokable : PermissionLevel::never);
  told.set_permission(description.permission);
}

}  // namespace

bool RemoteChildNodeActor::apply(ListResponse&& rows, bool fresh, Variant::ArrayType& changes) {
  Node& told = own_node();
  // The first answer, and any `$is`, tells the node anew: what the link has dropped since it last told it must not
  // outlive the answer; a broker keeps its uid. The listers that have had the rows before are told what went, so that
  // they see the node that a new lister is sent.
  std::vector<std::string> told_before;
  if (fresh || !rows.is.empty()) {
    if (!fresh) told_before = own_row_keys(told);
    const Variant* uid = told.configs().get("$uid");
    Variant kept_uid = uid ? *uid : Variant();
    told.forget_description();
    if (!kept_uid.is_null()) told.configs().add_or_update("$uid", std::move(kept_uid));
  }
  std::vector<std::string> keys = own_keys(rows);
  const bool was_broker = told.get_profile() == broker_profile;
  const bool changed =
      apply_profile(told, rows.is, system().get_random_source()) || !rows.configs.empty() || !rows.attributes.empty();
  if (!was_broker && told.get_profile() == broker_profile) keys.insert(std::ranges::upper_bound(keys, "$uid"), "$uid");
  // The identity that the link proved in its handshake counts, whatever the link claims to be.
  if (!parent_) {
    std::erase_if(rows.configs, [](const auto& config) { return config.first == "$$dsId"; });
    told.configs().add_or_update("$$dsId", link_->dsid().get_id());
  }
  for (auto& [key, value] : rows.configs) apply_config(told, key, std::move(value));
  for (auto& [key, value] : rows.attributes) told.attributes().add_or_update(key, std::move(value));
  described_ = true;

  if (!keys.empty()) {
    Variant own = ListUpdateResponse::update_list(told, {});
    for (Variant& row : own.as_array()) {
      if (std::ranges::binary_search(keys, row.as_array().front().as_string())) changes.push_back(std::move(row));
    }
  }
  if (!told_before.empty()) {
    const std::vector<std::string> told_now = own_row_keys(told);
    for (std::string& key : told_before) {
      if (!std::ranges::binary_search(told_now, key)) changes.push_back(ListUpdateResponse::remove_row(key));
    }
  }

  for (const auto& [change, name] : rows.changes) {
    if (change != Change::remove) continue;
    if (details_->listing.names(name)) changes.push_back(ListUpdateResponse::remove_row(name));
    remove_child_node(name);
  }
  bool within_bound = true;
  for (NodeListDescription& child : rows.children) {
    if (!is_valid_remote_name(child.name)) continue;
    if (!find_child(child.name) && link_->max_children() != 0 && children().size() >= link_->max_children()) {
      within_bound = false;
      break;
    }
    apply_child(std::move(child), changes);
  }
  if (changed) report_description(told.get_list_description());
  return within_bound;
}

void RemoteChildNodeActor::apply_child(NodeListDescription description, Variant::ArrayType& changes) {
  const bool existed = find_child(description.name) != nullptr;
  if (!existed) SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "create child", path_, description.name);
  RemoteChildNodeActor& child = add_proxy_node(description.name);
  const bool is_back = existed && !child.described_;
  apply_summary(child.own_node(), description);
  child.described_ = true;
  if (is_back) child.replay();
  details_->listing.describe_child(std::move(description), changes);
}

}  // namespace drovan
