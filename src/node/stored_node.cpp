#include "node/stored_node.h"

#include "core/logging.h"
#include "core/system.h"
#include "node/node_name.h"
#include "protocol/stored_secret.h"

namespace drovan {
namespace {

bool holds_password(const std::string& key, const Variant& value) {
  return Configs::is_password(key) && value.is_string();
}

Variant encrypt_password_config(ISystem& system, const std::string& key, const Variant& value) {
  if (!holds_password(key, value)) return value;
  return encrypt_secret(system, value.as_string());
}

Variant decrypt_password_config(ISystem& system, const std::string& key, const Variant& value) {
  if (!holds_password(key, value)) return value;
  return decrypt_secret(system, value.as_string());
}

}  // namespace

void convert_to_object(ISystem& system, JsonNode& object, const NodeListDescription& description, Variant value,
                       const Configs& configs, const Attributes& attributes) {
  SYLVAN_DEBUG(l3, "SerializerActor", "remove_node_member");
  object.remove_own_members();
  if (!description.display_name.empty()) object.update_member("$name", description.display_name);
  if (!description.is.empty()) object.update_member("$is", description.is);
  if (!description.type.empty()) {
    object.update_member("$type", description.type);
    if (!value.is_null()) object.update_member(stored_value_key, std::move(value));
  }
  if (description.hidden) object.update_member("$hidden", true);
  if (description.writable != Writable::never) object.update_member("$writable", to_string(description.writable));
  for (const auto& [key, config] : configs) object.update_member(key, encrypt_password_config(system, key, config));
  for (const auto& [key, attribute] : attributes) object.update_member(key, attribute);
}

std::optional<orn_sdk::NodeBuilder> StoredNodeReader::read(const NodePath& parent, const std::string& name,
                                                           const JsonNode& object) {
  if (!is_valid_node_name(name)) return std::nullopt;
  orn_sdk::NodeBuilder builder(parent);
  auto& node = builder.make_node(name).serializable(SerializationMode::node_and_value).nodes_.back();
  for (const auto& member : object.members()) {
    try {
      read_member(node, member.name, member.value);
    } catch (const exception& failure) {
      SYLVAN_LOG(error, failure.code(), failure.detail(), parent / name, member.name);
      skipped_a_member_ = true;
    }
  }
  return builder;
}

void StoredNodeReader::read_member(orn_sdk::NodeBuilder::NodeDescription& node, const std::string& key,
                                   const Variant& value) const {
  if (key == "$is") {
    if (value.is_string()) node.profile = value.as_string();
  } else if (key == "$name") {
    node.display_name = value.as_string();
    SYLVAN_DEBUG(l3, "SerializerActor", "$name", node.display_name);
  } else if (key == "$type") {
    node.type = string_to_value_type(value.as_string(), node.enum_values);
  } else if (key == "$hidden") {
    node.hidden = value != false;
  } else if (key == "$writable") {
    node.writable = writable_from_string(value.as_string());
  } else if (key == stored_value_key) {
    node.value = value;
  } else if (Configs::is_config(key)) {
    // Reserved keys too: those of an action are stored like any other.
    node.configs.emplace(Configs::Key(key).get_key(), decrypt_password_config(system_, key, value));
  } else if (Attributes::is_attribute(key)) {
    node.attributes.emplace(Attributes::Key(key).get_key(), value);
  }
}

}  // namespace drovan
