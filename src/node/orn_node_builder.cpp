#include "node/orn_node_builder.h"

#include "core/error.h"
#include "node/node_metadata.h"
#include "node/node_name.h"

namespace veltra::orn_sdk {

using drovan::node_error;

NodeBuilder& NodeBuilder::make_node(std::string name, std::string profile) {
  if (!drovan::is_valid_node_name(name)) throw exception(orn_error::invalid_name_characters);
  nodes_.push_back({.name = std::move(name), .profile = std::move(profile)});
  return *this;
}

NodeBuilder& NodeBuilder::display_name(std::string name) {
  current("NodeBuilder::display_name()").display_name = std::move(name);
  return *this;
}

NodeBuilder& NodeBuilder::type(ValueType type) {
  current("NodeBuilder::type()").type = type;
  return *this;
}

NodeBuilder& NodeBuilder::enum_values(std::string items) {
  auto& node = current("NodeBuilder::enum_values()");
  if (node.type != ValueType::enum_ && node.type != ValueType::bool_)
    throw exception(node_error::node_builder_error, "Node has no enum or bool type");
  node.enum_values = std::move(items);
  return *this;
}

NodeBuilder& NodeBuilder::permission(PermissionLevel level) {
  current("NodeBuilder::permission()").permission = level;
  return *this;
}

NodeBuilder& NodeBuilder::writable(Writable writable) {
  current("NodeBuilder::writable()").writable = writable;
  return *this;
}

NodeBuilder& NodeBuilder::writable(Writable writable, SetHandler handler) {
  auto& node = current("NodeBuilder::writable()");
  if (writable == Writable::never) throw exception(orn_error::node_not_writable, "NodeBuilder::writable()");
  node.writable = writable;
  node.set_callback = std::move(handler);
  return *this;
}

NodeBuilder& NodeBuilder::on_subscribe(SubscribeHandler handler) {
  current("NodeBuilder::on_subscribe()").on_subscribe = std::move(handler);
  return *this;
}

NodeBuilder& NodeBuilder::value(Variant value) {
  current("NodeBuilder::value()").value = std::move(value);
  return *this;
}

NodeBuilder& NodeBuilder::timestamp(TimePoint time) {
  current("NodeBuilder::timestamp()").timestamp = time;
  return *this;
}

NodeBuilder& NodeBuilder::hidden() {
  current("NodeBuilder::hidden()").hidden = true;
  return *this;
}

NodeBuilder& NodeBuilder::secret() {
  current("NodeBuilder::secret()").secret = true;
  return *this;
}

NodeBuilder& NodeBuilder::serializable(SerializationMode mode) {
  current("NodeBuilder::serializable()").serializable = mode;
  return *this;
}

NodeBuilder& NodeBuilder::action(Action action) {
  current("NodeBuilder::action()").action = std::make_shared<Action>(std::move(action));
  return *this;
}

NodeBuilder& NodeBuilder::config(const std::string& key, Variant value) {
  auto& node = current("NodeBuilder::config()");
  node.configs[drovan::Configs::custom_key(key, node_error::node_builder_error)] = std::move(value);
  return *this;
}

NodeBuilder& NodeBuilder::attribute(const std::string& key, Variant value) {
  current("NodeBuilder::attribute()").attributes[drovan::Attributes::prefixed(key)] = std::move(value);
  return *this;
}

NodeBuilder::NodeDescription& NodeBuilder::current(const char* operation) {
  if (nodes_.empty()) throw exception(orn_error::no_node_defined, operation);
  return nodes_.back();
}

NodeBuilder& NodeBuilder::set_editor(std::shared_ptr<const IEditor> editor) {
  auto& node = current("cannot set editor");
  const std::string name = editor->name().as_string();
  if (name != "textarea" && name != "password" && name != "daterange" && name != "date")
    throw exception(orn_error::editor_type_not_allowed, "cannot set editor");
  require_editor_type(*editor, node.type);
  node.editor = std::move(editor);
  return *this;
}

}  // namespace veltra::orn_sdk
