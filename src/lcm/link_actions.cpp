#include "lcm/link_actions.h"

#include "lcm/action_handlers.h"
#include "lcm/link_manager.h"
#include "lcm/link_repository.h"

namespace DSManagerLink {
namespace {

namespace editor = drovan::editor;
using drovan::ActionColumn;
using drovan::ActionParameter;
using drovan::PermissionLevel;
using drovan::ValueType;

using Handler = std::function<void(const StreamPtr&, const Variant& params)>;

struct ActionNode {
  const char* name;
  const char* display_name;
  Handler handler;
  std::vector<ActionParameter> params = {};
  std::vector<ActionColumn> columns = {};
  const char* group = "";
  const char* subtitle = "";
  PermissionLevel permission = PermissionLevel::write;
};

void describe(NodeBuilder& nodes, const ActionNode& node) {
  drovan::Action action(node.permission,
                        [handler = node.handler](const StreamPtr& stream, const auto&, const Variant& params,
                                                 const auto&) { handler(stream, params); });
  action.params = node.params;
  action.columns = node.columns;
  action.action_group = node.group;
  action.action_group_subtitle = node.subtitle;
  nodes.make_node(node.name).display_name(node.display_name).action(std::move(action));
}

/// Gives `handler` the link that has `id` at the time of each invocation.
Handler for_link(void (*handler)(const LinkPtr&, const StreamPtr&, const Variant&), const std::string& id) {
  return [handler, id](const StreamPtr& stream, const Variant& params) {
    handler(s_linkCollection->GetLinkById(id), stream, params);
  };
}

ActionParameter text_parameter(const char* name) { return {name, ValueType::string}; }

ActionParameter zip_parameter() {
  return ActionParameter("zip", ValueType::binary).editor(editor::FileInput("application/zip"));
}

ActionParameter lines_parameter() {
  ActionParameter lines("lines", ValueType::number);
  lines.default_value = 100;
  return lines;
}

template <class Field>
Field text_area(const char* name) {
  return Field(name, ValueType::string).editor(editor::TextArea());
}

const ActionColumn success("success", ValueType::bool_);
const ActionColumn message("message", ValueType::string);

}  // namespace

// clang-format off

void describe_server_log_actions(NodeBuilder& nodes) {
  describe(nodes, {"get_server_log", "Get Server Log", on_invoke_get_server_log,
                   {lines_parameter()}, {text_area<ActionColumn>("log")}, "Server Log", "Get"});
  describe(nodes, {"clear_server_log", "Clear Server Log", on_invoke_clear_server_log,
                   {}, {success}, "Server Log", "Clear"});
}

void describe_manager_actions(NodeBuilder& nodes, const std::optional<std::string>& choices) {
  describe(nodes, {"rescan", "Rescan", on_invoke_rescan_links, {}, {}, "", "", PermissionLevel::read});
  describe(nodes, {"start_all", "Start All Links", on_invoke_start_all_links});
  if (choices) {
    ActionParameter link("link", ValueType::enum_);
    link.enum_values = *choices;
    describe(nodes, {"install_repo", "Install Link", on_invoke_install_link_from_repo,
                     {text_parameter("name"), link}, {success, message}, "Install Link", "from Repository"});
  }
  describe(nodes, {"install_url", "Install Link from Url", on_invoke_install_link_from_url,
                   {text_parameter("name"), text_parameter("url")}, {success, message}, "Install Link", "from Url"});
  describe(nodes, {"file_install", "Install Link from Zip", on_invoke_install_link_from_zip,
                   {text_parameter("name"), zip_parameter()}, {success, message}, "Install Link", "from Zip"});
}

void describe_link_actions(NodeBuilder& nodes, const std::string& id) {
  const ActionNode actions[] = {
      {"start", "Start Link", for_link(on_invoke_start_link, id)},
      {"stop", "Stop Link", for_link(on_invoke_stop_link, id)},
      {"restart", "Restart Link", for_link(on_invoke_restart_link, id)},
      {"uninstall", "Uninstall Link", for_link(on_invoke_uninstall_link, id)},
      {"get_log", "Get Log", for_link(on_invoke_get_log, id),
       {lines_parameter()}, {text_area<ActionColumn>("log")}, "Log", "Get"},
      {"clear_log", "Clear Log", for_link(on_invoke_clear_log, id),
       {}, {success}, "Log", "Clear"},
      {"download", "Export", for_link(on_invoke_export_link, id),
       {}, {message, ActionColumn("zip", ValueType::binary).editor(editor::Download(id + ".zip"))}},
      {"update_url", "Update from Url", for_link(on_invoke_update_url_link, id),
       {text_parameter("url")}, {success, message}, "Update", "from Url"},
      {"update_file", "Update from Zip", for_link(on_invoke_update_zip_link, id),
       {zip_parameter()}, {success, message}, "Update", "from Zip"},
  };
  for (const ActionNode& action : actions) describe(nodes, action);
}

void describe_update_repo(NodeBuilder& nodes, const std::string& id) {
  if (!DSManager::isThereLinkInList(id)) return;
  describe(nodes, {"update_repo", "Update from Repository", for_link(on_invoke_update_repo_link, id),
                   {}, {success, message}, "Update", "from Repository"});
}

void describe_nodes_json_actions(NodeBuilder& nodes, const std::string& id) {
  describe(nodes, {"get_nodes", "Get Nodes JSON", for_link(on_invoke_get_nodes_json, id),
                   {}, {text_area<ActionColumn>("nodes"), success}, "", "", PermissionLevel::config});
  describe(nodes, {"set_nodes", "Set Nodes JSON", for_link(on_invoke_set_nodes_json, id),
                   {text_area<ActionParameter>("nodes")}, {success}, "", "", PermissionLevel::config});
}

// clang-format on

}  // namespace DSManagerLink
