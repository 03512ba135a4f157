#include "lcm/link_actions.h"

#include "lcm/action_handlers.h"
#include "lcm/link_manager.h"
#include "lcm/link_repository.h"

namespace DSManagerLink {
namespace {

namespace editor = drovan::editor;
using drovan::ActionColumn;
using drovan::ActionParameter;
using drovan::ValueType;
using Level = drovan::PermissionLevel;

/// Gives `handler` the link that has `id` at the time of each invocation.
auto for_link(void (*handler)(const LinkPtr&, const Invocation&), const std::string& id) {
  return [handler, id](const Invocation& call) { handler(s_linkCollection->GetLinkById(id), call); };
}

ActionParameter text(const char* name) { return {name, ValueType::string}; }
ActionParameter zip() { return ActionParameter("zip", ValueType::binary).editor(editor::FileInput("application/zip")); }
ActionParameter lines() { return drovan::parameter("lines", ValueType::number, {}, 100); }

template <class Field>
Field text_area(const char* name) {
  return Field(name, ValueType::string).editor(editor::TextArea());
}

const ActionColumn success("success", ValueType::bool_);
const ActionColumn message("message", ValueType::string);

}  // namespace

// clang-format off

Actions server_log_actions() {
  return {
      {"get_server_log", "Get Server Log", Level::write, on_invoke_get_server_log,
       {lines()}, {text_area<ActionColumn>("log")}, "Server Log", "Get"},
      {"clear_server_log", "Clear Server Log", Level::write, on_invoke_clear_server_log,
       {}, {success}, "Server Log", "Clear"}};
}

Actions manager_actions(const std::optional<std::string>& choices) {
  Actions actions = {
      {"rescan", "Rescan", Level::read, on_invoke_rescan_links},
      {"start_all", "Start All Links", Level::write, on_invoke_start_all_links},
      {"install_repo", "Install Link", Level::write, on_invoke_install_link_from_repo,
       {text("name"), drovan::choice("link", choices.value_or(""))}, {success, message},
       "Install Link", "from Repository"},
      {"install_url", "Install Link from Url", Level::write, on_invoke_install_link_from_url,
       {text("name"), text("url")}, {success, message}, "Install Link", "from Url"},
      {"file_install", "Install Link from Zip", Level::write, on_invoke_install_link_from_zip,
       {text("name"), zip()}, {success, message}, "Install Link", "from Zip"}};
  if (!choices) std::erase_if(actions, [](const auto& action) { return action.name == "install_repo"; });
  return actions;
}

Actions link_actions(const std::string& id) {
  return {
      {"start", "Start Link", Level::write, for_link(on_invoke_start_link, id)},
      {"stop", "Stop Link", Level::write, for_link(on_invoke_stop_link, id)},
      {"restart", "Restart Link", Level::write, for_link(on_invoke_restart_link, id)},
      {"uninstall", "Uninstall Link", Level::write, for_link(on_invoke_uninstall_link, id)},
      {"get_log", "Get Log", Level::write, for_link(on_invoke_get_log, id),
       {lines()}, {text_area<ActionColumn>("log")}, "Log", "Get"},
      {"clear_log", "Clear Log", Level::write, for_link(on_invoke_clear_log, id),
       {}, {success}, "Log", "Clear"},
      {"download", "Export", Level::write, for_link(on_invoke_export_link, id),
       {}, {message, ActionColumn("zip", ValueType::binary).editor(editor::Download(id + ".zip"))}},
      {"update_url", "Update from Url", Level::write, for_link(on_invoke_update_url_link, id),
       {text("url")}, {success, message}, "Update", "from Url"},
      {"update_file", "Update from Zip", Level::write, for_link(on_invoke_update_zip_link, id),
       {zip()}, {success, message}, "Update", "from Zip"}};
}

Actions repository_actions(const std::string& id) {
  if (!DSManager::isThereLinkInList(id)) return {};
  return {{"update_repo", "Update from Repository", Level::write, for_link(on_invoke_update_repo_link, id),
           {}, {success, message}, "Update", "from Repository"}};
}

Actions nodes_json_actions(const std::string& id) {
  return {
      {"get_nodes", "Get Nodes JSON", Level::config, for_link(on_invoke_get_nodes_json, id),
       {}, {text_area<ActionColumn>("nodes"), success}},
      {"set_nodes", "Set Nodes JSON", Level::config, for_link(on_invoke_set_nodes_json, id),
       {text_area<ActionParameter>("nodes")}, {success}}};
}

// clang-format on

}  // namespace DSManagerLink
