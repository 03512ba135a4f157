#include "sdk/orn_responder.h"

#include "link/responder.h"
#include "node/path_pattern_callbacks.h"

namespace veltra::orn_sdk {

void Responder::add_node(NodeBuilder&& builder, PathsCallback callback) {
  engine_.add_node(std::move(builder), [this, callback = std::move(callback)](const auto& paths, const auto& error) {
    for (const NodePath& path : paths) creation_callbacks_.match_path(path, error);
    drovan::notify(callback, paths, error);
  });
}

void Responder::remove_node(const NodePath& path, Callback callback) { engine_.remove_node(path, std::move(callback)); }

void Responder::update_node(NodeUpdater&& updater, Callback callback) {
  engine_.update_node(std::move(updater), std::move(callback));
}

void Responder::create_node_or_set_value(NodeCreateOrSetValueDescription description, PathCallback callback) {
  engine_.create_node_or_set_value(std::move(description), std::move(callback));
}

void Responder::set_value(const NodePath& path, Variant value, Callback callback) {
  set_value(path, std::move(value), std::chrono::system_clock::now(), std::move(callback));
}

void Responder::set_value(const NodePath& path, Variant value, std::chrono::system_clock::time_point time,
                          Callback callback) {
  engine_.set_value(path, std::move(value), time, std::move(callback));
}

bool Responder::exists(const NodePath& path) const { return engine_.exists(path); }

void Responder::enumerate_children(const NodePath& path, PathsCallback callback) {
  engine_.enumerate_children(path, std::move(callback));
}

void Responder::get_value(const NodePath& path, ValueCallback callback) {
  engine_.get_value(path, std::move(callback));
}

void Responder::get_config(const NodePath& path, const std::string& name, ValueCallback callback) {
  engine_.get_config(path, name, std::move(callback));
}

void Responder::get_attribute(const NodePath& path, const std::string& name, ValueCallback callback) {
  engine_.get_attribute(path, name, std::move(callback));
}

void Responder::get_node_info(const NodePath& path, InfoCallback callback) {
  engine_.get_node_info(path, std::move(callback));
}

void Responder::register_callback(const NodePath& path, CallbackOn event, EventHandler handler) {
  engine_.register_callback(path, event, std::move(handler));
}

void Responder::unregister_callback(const NodePath& path, CallbackOn event) {
  engine_.unregister_callback(path, event);
}

void Responder::add_node_creation_callback(const std::string& pattern, CreationCallback callback) {
  creation_callbacks_.add_pattern_callback(pattern, std::move(callback));
}

void Responder::remove_node_creation_callback(const std::string& pattern) {
  creation_callbacks_.remove_pattern_callback(pattern);
}

}  // namespace veltra::orn_sdk
