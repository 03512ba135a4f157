#include "core/logging.h"
#include "core/system.h"
#include "link/responder.h"

namespace drovan {
namespace {

void report_missing(const Callback& callback) { notify(callback, orn_error::path_not_found); }

template <class Result>
void report_missing(const std::function<void(const Result&, const std::error_code&)>& callback) {
  notify(callback, Result(), orn_error::path_not_found);
}

/// Posts `member`, with `args` and then `callback`, to the local node at `path`.
template <class Member, class Handler, class... Args>
void call_node(ISystem& system, const NodePath& path, Member member, Handler callback, Args&&... args) {
  const auto node = system.get_actor_as<NodeActor>(path);
  if (!node) return report_missing(callback);
  post_call(node, member, std::forward<Args>(args)..., std::move(callback));
}

}  // namespace

void Responder::add_node(orn_sdk::NodeBuilder&& builder, NodeActor::PathsHandler callback) {
  const NodePath parent = builder.get_base();
  call_node(system_, parent, &NodeActor::add_nodes, std::move(callback), std::move(builder));
}

void Responder::remove_node(const NodePath& path, Callback callback) {
  Callback translated = [callback = std::move(callback)](const std::error_code& error) {
    notify(callback, error == broker_error::child_not_found ? orn_error::path_not_found : error);
  };
  call_node(system_, path.get_parent_path(), &NodeActor::remove_child_node, std::move(translated), path);
}

void Responder::update_node(orn_sdk::NodeUpdater&& updater, Callback callback) {
  const NodePath path = updater.get_path();
  call_node(system_, path, &NodeActor::update_node, std::move(callback), std::move(updater));
}

void Responder::create_node_or_set_value(NodeCreateOrSetValueDescription description, NodeActor::PathHandler callback) {
  const NodePath parent = description.path.get_parent_path();
  call_node(system_, parent, &NodeActor::create_node_or_set_value, std::move(callback), std::move(description));
}

void Responder::set_value(const NodePath& path, Variant&& value, std::chrono::system_clock::time_point time,
                          Callback callback) {
  call_node(system_, path, &NodeActor::set_value, std::move(callback), std::move(value), time);
}

bool Responder::exists(const NodePath& path) const { return system_.get_actor_as<NodeActorBase>(path) != nullptr; }

void Responder::enumerate_children(const NodePath& path, NodeActor::PathsHandler callback) {
  call_node(system_, path, &NodeActor::enumerate_children, std::move(callback));
}

void Responder::get_value(const NodePath& path, NodeActor::ValueHandler callback) {
  call_node(system_, path, &NodeActor::get_value, std::move(callback));
}

void Responder::get_config(const NodePath& path, const std::string& key, NodeActor::ValueHandler callback) {
  call_node(system_, path, &NodeActor::get_config, std::move(callback), key);
}

void Responder::get_attribute(const NodePath& path, const std::string& key, NodeActor::ValueHandler callback) {
  call_node(system_, path, &NodeActor::get_attribute, std::move(callback), key);
}

void Responder::get_node_info(const NodePath& path, NodeActor::InfoHandler callback) {
  call_node(system_, path, &NodeActor::get_node_info, std::move(callback));
}

void Responder::register_callback(const NodePath& path, CallbackOn on, EventHandler handler) {
  SYLVAN_DEBUG(l2, "Responder", "Register callback for ", path, " on ", on);
  callbacks_->register_callback(path, on, std::move(handler));
}

void Responder::unregister_callback(const NodePath& path, CallbackOn on) {
  SYLVAN_DEBUG(l2, "Responder", "Unregister callback from ", path, " on ", on);
  callbacks_->unregister_callback(path, on);
}

}  // namespace drovan
