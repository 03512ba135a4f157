#include "lcm/link_nodes.h"

#include "core/scope_guard.h"
#include "core/secrets.h"
#include "lcm/json_helper.h"
#include "lcm/link_actions.h"
#include "lcm/link_manager.h"
#include "lcm/manifest.h"
#include "node/node_actor.h"

namespace DSManagerLink {
namespace {

using drovan::Callback;
using drovan::NodeActor;
using drovan::NodePath;
using drovan::notify;
using drovan::plain_node;
using drovan::ValueType;
using drovan::Variant;
using drovan::Writable;
using std::string;
using veltra::orn_sdk::NodeBuilder;

NodePath path_of(const string& id) { return s_sysLinksPath / id; }

bool set_value(const NodePath& path, Variant value) {
  return s_system->call_actor(path, &NodeActor::set_value, std::move(value), std::chrono::system_clock::now(),
                              drovan::empty_callback);
}

void show_state(const string& state, const string& id) {
  const NodePath path = path_of(id) / "state";
  if (!set_value(path, state)) SYLVAN_DEBUG(l1, "LCM", "Path does not exist yet ", path);
}

void on_dslink_status_update(const string& state, const string& id) {
  DSUtil::PrintMessage("DSLink " + id + " changed status to " + state);
  show_state(state, id);
}

void on_enabled_set(const string& id, const Variant& value) {
  const LinkPtr link = s_linkCollection->GetLinkById(id);
  if (!link) return;
  const bool enabled = value.as_bool();
  // Also if the settings cannot be saved, or the link has no process: the manager may be about to give it one.
  const drovan::ScopeExit stop([&] {
    if (!enabled) call_manager(&LCMActor::stop_link, link);
  });
  s_config.SetLinkEnabled(id, enabled);
}

void on_config_set(const string& id, const string& name, bool secret, const Variant& value) {
  // An editor that sends back what it was shown does not mean to change the secret.
  if (secret && value == drovan::secrets::mask) return;
  if (s_linkCollection->GetLinkById(id)) s_config.SetLinkConfig(id, name, value);
}

void describe_type(NodeBuilder& nodes, const string& name, const rapidjson::Value& definition) {
  nodes.type(ValueType::dynamic);
  if (!definition.IsObject() || !definition.HasMember("type")) return;
  string labels;
  const ValueType type = drovan::string_to_value_type(DSUtil::TextOf(definition, "type"), labels);
  if (type == ValueType::none) return DSUtil::PrintError("The config " + name + " has an unknown type.");
  nodes.type(type);
  if (!labels.empty()) nodes.enum_values(labels);
}

void describe_config(NodeBuilder& nodes, const string& id, const DSManager::Manifest& manifest, const string& name,
                     const rapidjson::Value& definition, const rapidjson::Value& stored) {
  const bool secret = DSManager::is_secret_config(manifest, name);
  nodes.make_node(name).writable(Writable::config, std::bind_front(on_config_set, id, name, secret));
  if (secret) nodes.secret();
  if (name == "broker") {
    nodes.type(ValueType::string).value(s_brokerUrl);
    return;
  }
  describe_type(nodes, name, definition);
  if (const auto* json = stored.HasMember(name) ? &stored[name] : DSManager::get_value(definition)) {
    Variant value;
    drovan::from_json(*json, value);
    nodes.value(std::move(value));
  }
}

NodeBuilder describe_configs(const DSManager::DSLink& link) {
  const string& id = link.getId();
  NodeBuilder nodes = action_nodes(path_of(id) / "configs", nodes_json_actions(id));
  const rapidjson::Document stored = s_config.GetLinkConfigs(id);
  const auto manifest = link.getManifest();
  for (const auto& [name, definition] : manifest->configs().GetObject()) {
    // A config whose name no node can have is logged and left out.
    notify(describe_config, nodes, id, *manifest, drovan::json_string_value(name), definition, stored);
  }
  return nodes;
}

void create_configs_node(const LinkPtr& link, Callback done) {
  add_levels(*s_system, {plain_node(path_of(link->getId()) / "configs"), describe_configs(*link)}, std::move(done));
}

NodeBuilder describe_link(const DSManager::DSLink& link, const string& state) {
  const string& id = link.getId();
  NodeBuilder nodes(path_of(id));
  nodes.make_node("state").type(ValueType::string).value(state);
  nodes.make_node("enabled")
      .type(ValueType::bool_)
      .value(s_config.IsLinkEnabled(id))
      .writable(Writable::write, std::bind_front(on_enabled_set, id));
  nodes.make_node("description").type(ValueType::string).value(link.get_description());
  nodes.make_node("version").type(ValueType::string).value(link.get_version());
  describe_actions(nodes, link_actions(id));
  describe_actions(nodes, repository_actions(id));
  return nodes;
}

void fill_link_node(const LinkPtr& link, const Callback& done) {
  const string shown = link->getState();
  add_nodes(*s_system, describe_link(*link, shown), [link, shown, done](const auto&) {
    // A change while the node was being made had nowhere to go.
    link->reportState([&](const string& state, const string& id) {
      if (state != shown) show_state(state, id);
    });
    create_configs_node(link, done);
  });
}

}  // namespace

void offer_repository(const string& choices) {
  // A link whose node is still to come will find the list by itself.
  for (const auto links = s_linkCollection->getAllLinks(); const auto& [id, link] : *links) {
    add_nodes(*s_system, action_nodes(path_of(id), repository_actions(id)), {});
  }
  add_nodes(*s_system, action_nodes(s_sysLinksPath, manager_actions(choices)), {});
}

void on_dslink_added(const LinkPtr& link, Callback done) {
  const string& id = link->getId();
  DSUtil::PrintMessage("DSLink " + id + " added.");
  link->setStatusCallback(on_dslink_status_update);
  add_nodes(*s_system, plain_node(path_of(id)).display_name(id),
            [link, done = std::move(done)](const auto&) { fill_link_node(link, done); });
}

void on_dslink_removed(const LinkPtr& link) { remove_node(*s_system, path_of(link->getId()), {}); }

void on_dslink_updated(const LinkPtr& link) {
  const NodePath path = path_of(link->getId());
  show_enabled(link->getId());
  if (const string version = link->get_version(); !version.empty()) set_value(path / "version", version);
  set_value(path / "description", link->get_description());
  remove_node(*s_system, path / "configs", [link](const auto&) { create_configs_node(link, {}); });
  DSUtil::PrintMessage("DSLink " + link->getId() + " updated.");
}

void show_enabled(const string& id) { set_value(path_of(id) / "enabled", s_config.IsLinkEnabled(id)); }

void show_path(const string& id, const NodePath& path) {
  add_nodes(*s_system, plain_node(path_of(id) / "path").type(ValueType::string).value(path.to_string()), {});
}

void hide_path(const string& id) { remove_node(*s_system, path_of(id) / "path", {}); }

}  // namespace DSManagerLink
