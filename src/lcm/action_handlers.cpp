#include "lcm/action_handlers.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "lcm/json_helper.h"
#include "lcm/link_manager.h"

namespace DSManagerLink {
namespace {

using drovan::Variant;
using std::string;

constexpr const char* invalid_lines = "Cannot return logs for invalid input!";

void refuse(const Invocation& call, const string& parameter, const char* problem) {
  send_action_response(call.reply, false, "parameter '" + parameter + "' " + problem);
}

// Where these three find fault, they have answered the invocation.

bool require_link(const LinkPtr& link, const Invocation& call) {
  if (!link) send_action_response(call.reply, false, "Unknown link");
  return link != nullptr;
}

const string* require_text(const Invocation& call, const char* name) {
  const Variant* value = call.params.get(name);
  if (value && value->is_string()) return &value->as_string();
  refuse(call, name, "is required");
  return nullptr;
}

const string* require_link_name(const Invocation& call) {
  constexpr std::string_view forbidden = R"(./,:@$%&(){}[]<>\?*|")";
  const auto is_invalid = [&](unsigned char letter) {
    return letter < ' ' || letter == 0x7f || forbidden.find(static_cast<char>(letter)) != forbidden.npos;
  };
  const string* name = require_text(call, "name");
  if (!name || std::ranges::none_of(*name, is_invalid)) return name;
  refuse(call, "name", "has invalid characters");
  return nullptr;
}

/// Nothing unless "lines" is an integer. Throws if an int cannot hold it.
std::optional<int> lines_of(const Variant& params) {
  const Variant* lines = params.get("lines");
  if (!lines || !lines->is_integer()) return std::nullopt;
  const bool is_signed = lines->get_type() == drovan::VariantType::int_;
  if (is_signed ? !std::in_range<int>(lines->as_int()) : !std::in_range<int>(lines->as_uint())) {
    throw std::overflow_error("parameter 'lines' is out of range");
  }
  return static_cast<int>(lines->as_int());
}

string server_log_path() { return std::filesystem::path(s_config.GetLogDirPath()) / "broker.log"; }

}  // namespace

void on_invoke_get_server_log(const Invocation& call) {
  const std::optional<int> lines = lines_of(call.params);
  if (!lines) return send_action_message(call.reply, "parameter 'lines' is required");
  if (*lines <= 0) return send_action_message(call.reply, invalid_lines);
  call_manager(&LCMActor::get_log, server_log_path(), nullptr, *lines, call.reply);
}

void on_invoke_clear_server_log(const Invocation& call) {
  call_manager(&LCMActor::clear_log, server_log_path(), nullptr, call.reply);
}

void on_invoke_rescan_links(const Invocation& call) {
  SYLVAN_DEBUG(l1, "LCM", "Invoke Rescan");
  call_manager(&LCMActor::rescan);
  send_empty_invoke(call.reply);
}

void on_invoke_start_all_links(const Invocation& call) {
  call_manager(&LCMActor::start_enabled_links);
  send_empty_invoke(call.reply);
}

void on_invoke_install_link_from_repo(const Invocation& call) {
  const string* name = require_link_name(call);
  const string* link = name ? require_text(call, "link") : nullptr;
  if (link) call_manager(&LCMActor::download_link_from_repo, *name, *link, call.reply);
}

void on_invoke_install_link_from_url(const Invocation& call) {
  const string* name = require_link_name(call);
  const string* url = name ? require_text(call, "url") : nullptr;
  if (url) call_manager(&LCMActor::download_link_from_url, *name, *url, call.reply);
}

void on_invoke_install_link_from_zip(const Invocation& call) {
  const string* name = require_link_name(call);
  const string* zip = name ? require_text(call, "zip") : nullptr;
  if (!zip) return;
  if (!json_is_binary(*zip)) return refuse(call, "zip", "is not valid binary data");
  call_manager(&LCMActor::download_link_from_zip, *name, *zip, call.reply);
}

void on_invoke_start_link(const LinkPtr& link, const Invocation& call) {
  if (link) call_manager(&LCMActor::start_link, link, false);
  send_empty_invoke(call.reply);
}

void on_invoke_restart_link(const LinkPtr& link, const Invocation& call) {
  if (link) call_manager(&LCMActor::start_link, link, true);
  send_empty_invoke(call.reply);
}

void on_invoke_stop_link(const LinkPtr& link, const Invocation& call) {
  if (link) call_manager(&LCMActor::stop_link, link);
  send_empty_invoke(call.reply);
}

void on_invoke_uninstall_link(const LinkPtr& link, const Invocation& call) {
  if (link) call_manager(&LCMActor::uninstall_link, link);
  send_empty_invoke(call.reply);
}

void on_invoke_get_log(const LinkPtr& link, const Invocation& call) try {
  if (!link) return send_action_message(call.reply, "No valid link selected");
  const std::optional<int> lines = lines_of(call.params);
  if (!lines || *lines < 0) return send_action_message(call.reply, invalid_lines);
  call_manager(&LCMActor::get_log, string(), link, *lines, call.reply);
} catch (const std::overflow_error&) {
  send_action_message(call.reply, "Unknown exception");
}

void on_invoke_clear_log(const LinkPtr& link, const Invocation& call) {
  if (!link) return send_action_response(call.reply, false);
  call_manager(&LCMActor::clear_log, string(), link, call.reply);
}

void on_invoke_export_link(const LinkPtr& link, const Invocation& call) {
  if (require_link(link, call)) call_manager(&LCMActor::export_link, link->getDirectory(), call.reply);
}

void on_invoke_update_url_link(const LinkPtr& link, const Invocation& call) {
  const string* url = require_link(link, call) ? require_text(call, "url") : nullptr;
  if (url) call_manager(&LCMActor::update_link_from_url, link, *url, call.reply);
}

void on_invoke_update_zip_link(const LinkPtr& link, const Invocation& call) {
  const string* zip = require_link(link, call) ? require_text(call, "zip") : nullptr;
  if (zip) call_manager(&LCMActor::update_link_from_zip, link, *zip, call.reply);
}

void on_invoke_update_repo_link(const LinkPtr& link, const Invocation& call) {
  if (require_link(link, call)) call_manager(&LCMActor::update_link_from_repo, link, call.reply);
}

void on_invoke_get_nodes_json(const LinkPtr& link, const Invocation& call) {
  if (!link) return send_reverse_action_response(call.reply, false, {});
  call_manager(&LCMActor::get_nodes_json, link, call.reply);
}

void on_invoke_set_nodes_json(const LinkPtr& link, const Invocation& call) try {
  if (!link) return send_action_response(call.reply, false);
  const string* nodes = require_text(call, "nodes");
  if (!nodes) return;
  drovan::json_parse(*nodes);
  call_manager(&LCMActor::set_nodes_json, link, *nodes, call.reply);
} catch (const drovan::exception&) {
  send_action_response(call.reply, false);
}

}  // namespace DSManagerLink
