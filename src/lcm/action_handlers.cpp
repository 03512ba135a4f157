#include "lcm/action_handlers.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "lcm/json_helper.h"
#include "lcm/link_manager.h"

namespace DSManagerLink {
namespace {

using std::string;

constexpr const char* invalid_lines = "Cannot return logs for invalid input!";

void refuse(const StreamPtr& stream, const string& parameter, const char* problem) {
  send_action_response(stream, false, "parameter '" + parameter + "' " + problem);
}

// Where these three find fault, they have answered the invocation.

bool require_link(const LinkPtr& link, const StreamPtr& stream) {
  if (!link) send_action_response(stream, false, "Unknown link");
  return link != nullptr;
}

const string* require_text(const StreamPtr& stream, const Variant& params, const char* name) {
  const Variant* value = params.get(name);
  if (value && value->is_string()) return &value->as_string();
  refuse(stream, name, "is required");
  return nullptr;
}

const string* require_link_name(const StreamPtr& stream, const Variant& params) {
  constexpr std::string_view forbidden = R"(./,:@$%&(){}[]<>\?*|")";
  const auto is_invalid = [&](unsigned char letter) {
    return letter < ' ' || letter == 0x7f || forbidden.find(static_cast<char>(letter)) != forbidden.npos;
  };
  const string* name = require_text(stream, params, "name");
  if (!name || std::ranges::none_of(*name, is_invalid)) return name;
  refuse(stream, "name", "has invalid characters");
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

void on_invoke_get_server_log(const StreamPtr& stream, const Variant& params) {
  const std::optional<int> lines = lines_of(params);
  if (!lines) return send_action_message(stream, "parameter 'lines' is required");
  if (*lines <= 0) return send_action_message(stream, invalid_lines);
  call_manager(&LCMActor::get_log, server_log_path(), nullptr, *lines, stream);
}

void on_invoke_clear_server_log(const StreamPtr& stream, const Variant&) {
  call_manager(&LCMActor::clear_log, server_log_path(), nullptr, stream);
}

void on_invoke_rescan_links(const StreamPtr& stream, const Variant&) {
  SYLVAN_DEBUG(l1, "LCM", "Invoke Rescan");
  call_manager(&LCMActor::run, [] { load_links_from_dir(true, {}); });
  send_empty_invoke(stream);
}

void on_invoke_start_all_links(const StreamPtr& stream, const Variant&) {
  call_manager(&LCMActor::start_enabled_links);
  send_empty_invoke(stream);
}

void on_invoke_install_link_from_repo(const StreamPtr& stream, const Variant& params) {
  const string* name = require_link_name(stream, params);
  const string* link = name ? require_text(stream, params, "link") : nullptr;
  if (link) call_manager(&LCMActor::download_link_from_repo, *name, *link, stream);
}

void on_invoke_install_link_from_url(const StreamPtr& stream, const Variant& params) {
  const string* name = require_link_name(stream, params);
  const string* url = name ? require_text(stream, params, "url") : nullptr;
  if (url) call_manager(&LCMActor::download_link_from_url, *name, *url, stream);
}

void on_invoke_install_link_from_zip(const StreamPtr& stream, const Variant& params) {
  const string* name = require_link_name(stream, params);
  const string* zip = name ? require_text(stream, params, "zip") : nullptr;
  if (!zip) return;
  if (!json_is_binary(*zip)) return refuse(stream, "zip", "is not valid binary data");
  call_manager(&LCMActor::download_link_from_zip, *name, *zip, stream);
}

void on_invoke_start_link(const LinkPtr& link, const StreamPtr& stream, const Variant&) {
  if (link) call_manager(&LCMActor::start_link, link, false);
  send_empty_invoke(stream);
}

void on_invoke_restart_link(const LinkPtr& link, const StreamPtr& stream, const Variant&) {
  if (link) call_manager(&LCMActor::start_link, link, true);
  send_empty_invoke(stream);
}

void on_invoke_stop_link(const LinkPtr& link, const StreamPtr& stream, const Variant&) {
  if (link) call_manager(&LCMActor::stop_link, link);
  send_empty_invoke(stream);
}

void on_invoke_uninstall_link(const LinkPtr& link, const StreamPtr& stream, const Variant&) {
  if (link) call_manager(&LCMActor::uninstall_link, link);
  send_empty_invoke(stream);
}

void on_invoke_get_log(const LinkPtr& link, const StreamPtr& stream, const Variant& params) try {
  if (!link) return send_action_message(stream, "No valid link selected");
  const std::optional<int> lines = lines_of(params);
  if (!lines || *lines < 0) return send_action_message(stream, invalid_lines);
  call_manager(&LCMActor::get_log, string(), link, *lines, stream);
} catch (const std::overflow_error&) {
  send_action_message(stream, "Unknown exception");
}

void on_invoke_clear_log(const LinkPtr& link, const StreamPtr& stream, const Variant&) {
  if (!link) return send_action_response(stream, false);
  call_manager(&LCMActor::clear_log, string(), link, stream);
}

void on_invoke_export_link(const LinkPtr& link, const StreamPtr& stream, const Variant&) {
  if (require_link(link, stream)) call_manager(&LCMActor::export_link, link->getDirectory(), stream);
}

void on_invoke_update_url_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params) {
  const string* url = require_link(link, stream) ? require_text(stream, params, "url") : nullptr;
  if (url) call_manager(&LCMActor::update_link_from_url, link, *url, stream);
}

void on_invoke_update_zip_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params) {
  const string* zip = require_link(link, stream) ? require_text(stream, params, "zip") : nullptr;
  if (zip) call_manager(&LCMActor::update_link_from_zip, link, *zip, stream);
}

void on_invoke_update_repo_link(const LinkPtr& link, const StreamPtr& stream, const Variant&) {
  if (require_link(link, stream)) call_manager(&LCMActor::update_link_from_repo, link, stream);
}

void on_invoke_get_nodes_json(const LinkPtr& link, const StreamPtr& stream, const Variant&) {
  if (!link) return send_reverse_action_response(stream, false, {});
  call_manager(&LCMActor::get_nodes_json, link, stream);
}

void on_invoke_set_nodes_json(const LinkPtr& link, const StreamPtr& stream, const Variant& params) try {
  if (!link) return send_action_response(stream, false);
  const string* nodes = require_text(stream, params, "nodes");
  if (!nodes) return;
  drovan::json_parse(*nodes);
  call_manager(&LCMActor::set_nodes_json, link, *nodes, stream);
} catch (const drovan::exception&) {
  send_action_response(stream, false);
}

}  // namespace DSManagerLink
