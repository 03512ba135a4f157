#include "broker/data/data.h"

#include <algorithm>
#include <optional>

#include "core/time_helper.h"
#include "node/node_actor.h"
#include "node/node_name.h"
#include "node/path_pattern_callbacks.h"
#include "node/value_validators.h"

namespace drovan {
namespace {

constexpr const char* invalid_parameter = "Invalid parameter";
constexpr const char* already_exists = "Node already exists";
constexpr const char* value_types = "string,number,bool,array,map,binary,dynamic";

bool is_action_name(std::string_view name, bool below_top) {
  return name == "addNode" || name == "addValue" || name == (below_top ? "deleteNode" : "publish");
}

/// Below this a data node could not have its actions: they are a level deeper.
constexpr std::size_t max_data_segments = max_path_segments - 1;

/// Refuses a name that is not a node's kind of name, and a parent that is as deep as data nodes get.
bool refuses_child(const Invocation& call) {
  const std::string& name = call.text("Name");
  const bool refused =
      name.starts_with('$') || name.starts_with('@') || segments_of(call.path.to_string()) >= max_data_segments;
  if (refused) call.reply.fail(invalid_parameter);
  return refused;
}

/// The levels of a path below "/data", the deepest first, if each of them can be a data node.
std::optional<std::vector<std::string>> levels_of(const NodePath& target) {
  if (segments_of(target.to_string()) > max_data_segments) return std::nullopt;
  std::vector<std::string> names;
  for (NodePath level = target; level != data_path();) {
    names.push_back(level.get_name());
    level = level.get_parent_path();
    if (!is_valid_node_name(names.back()) || is_action_name(names.back(), level != data_path())) return std::nullopt;
  }
  return names;
}

/// How many levels of `target`, from its deepest up, have no node yet.
std::size_t missing_levels(const ISystem& system, NodePath target) {
  std::size_t missing = 0;
  for (; target != data_path() && !system.get_actor(target); target = target.get_parent_path()) ++missing;
  return missing;
}

orn_sdk::NodeBuilder describe_node(const NodePath& parent, std::string name, ValueType type = ValueType::dynamic) {
  orn_sdk::NodeBuilder builder(parent);
  builder.make_node(std::move(name), "static").type(type).serializable(SerializationMode::node_and_value);
  return builder;
}

void choose_editor(orn_sdk::NodeBuilder& builder, const Variant& word) {
  if (word == "textarea") builder.editor(editor::TextArea());
  if (word == "password") builder.editor(editor::Password());
  if (word == "daterange") builder.editor(editor::DateRange());
  if (word == "date") builder.editor(editor::Date());
}

Variant optional_parameter(const Invocation& call, std::string_view name) {
  const Variant* value = call.params.get(name);
  return value ? *value : Variant();
}

std::chrono::system_clock::time_point time_of(const Invocation& call) {
  const Variant* text = call.params.get("Timestamp");
  if (!text || text->is_null() || text->as_string().empty()) return std::chrono::system_clock::now();
  return time_helper::make_timepoint(text->as_string());
}

}  // namespace

const NodePath& data_path() {
  static const NodePath path("/data");
  return path;
}

Data::Data(ISystem& system, PathPatternCallbacks& callbacks, std::uint64_t max_nodes)
    : system_(system), node_actions_(describe_add_actions()), max_nodes_(max_nodes) {
  describe_actions(node_actions_,
                   {{"deleteNode", "Delete Node", PermissionLevel::read, std::bind_front(&Data::remove_node, this)}});
  callbacks.add_pattern_callback("/data/*", [this](const NodePath& path, auto, const std::error_code& error) {
    if (!error) data_node_created(path, empty_callback);
  });
}

bool Data::is_full(std::size_t count) {
  const std::lock_guard lock(mutex_);
  return exceeds_bound(count);
}

void Data::forget_subtree(const NodePath& path) {
  const std::string& top = path.to_string();
  const std::lock_guard lock(mutex_);
  nodes_.erase(top);
  // Below "/a" lie the paths from "/a/" up to, not including, "/a0": '0' follows '/'.
  nodes_.erase(nodes_.lower_bound(top + '/'), nodes_.lower_bound(top + '0'));
}

orn_sdk::NodeBuilder Data::describe_add_actions() {
  const ActionParameter name = parameter("Name", ValueType::string);
  const ActionNode node{.name = "addNode",
                        .display_name = "Node",
                        .level = PermissionLevel::read,
                        .handler = std::bind_front(&Data::add_node, this),
                        .params = {name},
                        .group = "Add",
                        .subtitle = "Node",
                        .profile = "static"};
  const ActionNode value{
      .name = "addValue",
      .display_name = "Value",
      .level = PermissionLevel::read,
      .handler = std::bind_front(&Data::add_value, this),
      .params = {name, choice("Type", value_types), choice("Editor", "none,textarea,password,daterange,date", "none")},
      .group = "Add",
      .subtitle = "Value",
      .profile = "static"};
  return action_nodes(data_path(), {node, value});
}

void Data::add_actions(Callback done) {
  const ActionNode publish_node{
      .name = "publish",
      .display_name = "Publish",
      .level = PermissionLevel::read,
      .handler = std::bind_front(&Data::publish, this),
      .params = {parameter("Path", ValueType::string), parameter("Value", ValueType::dynamic),
                 parameter("Timestamp", ValueType::string), parameter("CloseStream", ValueType::bool_, {}, false)},
      .profile = "static"};
  orn_sdk::NodeBuilder builder = describe_add_actions();
  describe_actions(builder, {publish_node});
  add_nodes(system_, std::move(builder), std::move(done));
}

void Data::data_node_created(const NodePath& path, Callback done) {
  {
    const std::lock_guard lock(mutex_);
    nodes_.insert(path.to_string());
  }
  const auto report = [done](const auto&, const std::error_code& error) { notify(done, error); };
  if (!system_.call_actor(path, &NodeActor::add_nodes, node_actions_, report)) notify(done, orn_error::path_not_found);
}

// A new node is reported only once it has its actions, so that the caller can go straight on to use them.
void Data::create_node(orn_sdk::NodeBuilder builder, Created done) {
  const auto parent = system_.get_actor_as<NodeActor>(builder.get_base());
  if (!parent) return done(false, orn_error::path_not_found);
  post_call(parent, &NodeActor::add_nodes, std::move(builder),
            [this, done = std::move(done)](const std::vector<NodePath>& created, const std::error_code& error) {
              if (created.empty()) return done(false, error);
              data_node_created(created.front(), std::bind_front(done, true));
            });
}

void Data::create_recursive_nodes(const NodePath& parent, std::vector<std::string> names, Callback done) {
  if (names.empty()) return done({});
  orn_sdk::NodeBuilder builder = describe_node(parent, names.back());
  const NodePath level = parent / names.back();
  names.pop_back();
  create_node(std::move(builder), [this, level, names = std::move(names), done = std::move(done)](
                                      bool, const std::error_code& error) mutable {
    error ? done(error) : create_recursive_nodes(level, std::move(names), std::move(done));
  });
}

void Data::add_node(const Invocation& call) {
  if (refuses_child(call)) return;
  if (is_full(1)) return call.reply(broker_error::too_many_nodes);
  add_child(describe_node(call.path, call.text("Name")), call.reply);
}

void Data::add_value(const Invocation& call) {
  if (refuses_child(call)) return;
  if (is_full(1)) return call.reply(broker_error::too_many_nodes);
  std::string labels;
  const ValueType type = string_to_value_type(call.text("Type"), labels);
  if (type == ValueType::none) return call.reply.fail("Type must be one of " + std::string(value_types));
  auto builder = describe_node(call.path, call.text("Name"), type);
  builder.writable(Writable::write);
  choose_editor(builder, optional_parameter(call, "Editor"));
  add_child(std::move(builder), call.reply);
}

void Data::add_child(orn_sdk::NodeBuilder builder, const ActionReply& reply) {
  create_node(std::move(builder), [reply](bool is_new, const std::error_code& error) {
    is_new || error ? reply(error) : reply.fail(already_exists);
  });
}

// The removal ends this invocation, so success is reported ahead of it. It cannot get here before this has returned.
void Data::remove_node(const Invocation& call) {
  forget_subtree(call.path);
  drovan::remove_node(system_, call.path, [reply = call.reply](const std::error_code& error) {
    if (error && error != broker_error::child_not_found) reply(error);
  });
  call.reply.succeed();
}

void Data::publish(const Invocation& call) {
  const NodePath target = call.text("Path");
  if (target != data_path() && !target.to_string().starts_with("/data/")) return call.reply.fail(invalid_parameter);
  Publication publication{optional_parameter(call, "Value"), time_of(call), call.reply};

  std::unique_lock lock(mutex_);
  if (const auto queue = waiting_.find(target); queue != waiting_.end()) {
    return queue->second.push_back(std::move(publication));
  }
  if (const auto node = system_.get_actor_as<NodeActor>(target)) return std::move(publication).store_in(node);

  auto names = levels_of(target);
  if (!names) return call.reply.fail(invalid_parameter);
  if (!ValueValidators::validate_dynamic(publication.value, {})) return call.reply(orn_error::value_not_settable);
  if (exceeds_bound(missing_levels(system_, target))) {
    return call.reply(broker_error::too_many_nodes);
  }
  waiting_[target].push_back(std::move(publication));
  lock.unlock();
  create_recursive_nodes(data_path(), std::move(*names), std::bind_front(&Data::on_target_created, this, target));
}

void Data::on_target_created(const NodePath& target, const std::error_code& error) {
  const auto node = system_.get_actor_as<NodeActor>(target);
  const std::lock_guard lock(mutex_);
  const auto queue = waiting_.extract(target);
  for (Publication& publication : queue.mapped()) {
    node ? std::move(publication).store_in(node) : publication.reply(error ? error : orn_error::path_not_found);
  }
}

void Data::Publication::store_in(const std::shared_ptr<NodeActor>& node) && {
  post_call(node, &NodeActor::set_value, std::move(value), time, std::move(reply));
}

}  // namespace drovan
