#include "node/orn_node_updater.h"

#include "core/error.h"
#include "node/node_metadata.h"

namespace veltra::orn_sdk {
namespace {

constexpr auto refusal = drovan::node_error::node_update_error;

std::string config_key(const std::string& key) {
  if (key.empty()) throw exception(refusal, "Empty config keys are not allowed");
  return drovan::Configs::custom_key(key, refusal);
}

std::string attribute_key(const std::string& key) {
  if (key.empty()) throw exception(refusal, "Empty attribute keys are not allowed");
  return drovan::Attributes::prefixed(key);
}

}  // namespace

NodeUpdater& NodeUpdater::display_name(std::string name) {
  description_.display_name = std::move(name);
  return *this;
}

NodeUpdater& NodeUpdater::type(ValueType type) {
  description_.type = type;
  return *this;
}

NodeUpdater& NodeUpdater::enum_values(std::string items) {
  if (description_.type && description_.type != ValueType::enum_) throw exception(refusal, "Node has no enum type");
  description_.enum_values = std::move(items);
  return *this;
}

NodeUpdater& NodeUpdater::permission(PermissionLevel level) {
  description_.permission = level;
  return *this;
}

NodeUpdater& NodeUpdater::writable(Writable writable) {
  description_.writable = writable;
  return *this;
}

NodeUpdater& NodeUpdater::writable(Writable writable, SetHandler handler) {
  description_.writable = writable;
  description_.set_callback = std::move(handler);
  return *this;
}

NodeUpdater& NodeUpdater::on_subscribe(SubscribeHandler handler) {
  description_.on_subscribe = std::move(handler);
  return *this;
}

NodeUpdater& NodeUpdater::hidden() {
  description_.hidden = true;
  return *this;
}

NodeUpdater& NodeUpdater::clear_hidden() {
  description_.hidden = false;
  return *this;
}

NodeUpdater& NodeUpdater::action(Action action) {
  description_.action = std::make_shared<Action>(std::move(action));
  return *this;
}

NodeUpdater& NodeUpdater::remove_action() {
  description_.action = nullptr;
  return *this;
}

NodeUpdater& NodeUpdater::config(const std::string& key, Variant value) {
  description_.configs[config_key(key)] = std::move(value);
  return *this;
}

NodeUpdater& NodeUpdater::remove_config(const std::string& key) {
  description_.remove_configs.insert(config_key(key));
  return *this;
}

NodeUpdater& NodeUpdater::attribute(const std::string& key, Variant value) {
  description_.attributes[attribute_key(key)] = std::move(value);
  return *this;
}

NodeUpdater& NodeUpdater::remove_attribute(const std::string& key) {
  description_.remove_attributes.insert(attribute_key(key));
  return *this;
}

}  // namespace veltra::orn_sdk
