#include "node/node_actor.h"

#include "core/byte_quota.h"
#include "core/logging.h"
#include "node/node_updater.h"
#include "node/serializer_actor.h"
#include "node/subscription_actor.h"
#include "protocol/action_result_stream.h"

namespace drovan {
namespace {

template <class View>
void report_entry(const View& view, const std::string& key, orn_error absent, const NodeActor::ValueHandler& callback) {
  const Variant* value = nullptr;
  auto error = notify([&] { value = view.get(key); });
  if (!error && !value) error = absent;
  notify(callback, value ? *value : Variant(), error);
}

}  // namespace

const NodePath& profiles_path() {
  static const NodePath path("/defs/profile");
  return path;
}

NodeActor::NodeActor(ISystem& system, std::shared_ptr<Node> node)
    : NodeActorBase(system),
      node_(std::move(node)),
      pending_(node_->get_path()),
      serialize_values_(system.get_configuration().serializer_settings.serialize_values),
      saves_at_once_(system.get_configuration().serializer_settings.serialization_frequency == 0) {}

NodeActor::~NodeActor() {
  // A handler may keep its stream longer than the System lives; a closed one no longer uses it.
  for (const auto& stream : invocations_.values()) stream->close(false);
  system().saved_values().release(std::exchange(saved_bytes_, 0));
}

std::shared_ptr<NodeActor> NodeActor::create_root(ISystem& system, std::string profile) {
  auto root = std::make_shared<NodeActor>(system, NodeFactory::create_root_node("/", std::move(profile)));
  root->init();
  return root;
}

void NodeActor::init() {
  subscription_ = std::make_unique<SubscriptionActor>(*this, get_path());
  if (node_->is_value_serializable() && !node_->get_value().is_null()) {
    saved_bytes_ = json_size(node_->get_value());
    system().saved_values().add(saved_bytes_);
  }
  if (node_->get_value_type_kind() != ValueType::none && !node_->get_value().is_null()) {
    notify([this] { subscription_->restore_value(node_->get_value(), node_->get_timestamp()); });
  }
}

void NodeActor::update_node(const orn_sdk::NodeUpdater& updater, Callback callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "update_node", get_path());
  auto change = UpdateChange::none;
  const std::error_code error =
      removed_ ? orn_error::path_not_found : notify([&] { change = NodeUpdater::update_node(node_, updater); });
  if (change != UpdateChange::none) {
    save(*node_);
    update_lists();
  }
  if (change == UpdateChange::child_description) {
    system().call_actor(node_->get_parent_path(), &NodeActor::update_child_description, node_->get_name(),
                        node_->get_list_description(), empty_callback);
  }
  notify(callback, error);
}

void NodeActor::set_value(Variant value, Node::TimePoint time, Callback callback) {
  if (const std::error_code error = store_value(std::move(value), time)) {
    notify(callback, error);
  } else {
    once_saved(std::move(callback));
  }
}

// Where every change is saved at once, whoever set a value learns of it only once it is on disk, so that an answered
// set is never lost. The serializer takes the value before the flush, which so waits for its write.
void NodeActor::once_saved(Callback then) {
  if (!saves_at_once_ || !serialize_values_ || !node_->is_value_serializable()) {
    notify(then, std::error_code());
    return;
  }
  auto saved = [self = shared_from(this), then](const std::error_code& error) {
    self->mailbox()->post([self, then, error] { notify(then, error); });
  };
  if (!system().call_actor(ISerializerActor::address(), &ISerializerActor::flush, std::move(saved)))
    notify(then, std::error_code());
}

std::error_code NodeActor::store_value(Variant&& value, Node::TimePoint time) {
  SYLVAN_DEBUG(l3, "NodeActor", "Set value", get_path());
  if (removed_) return orn_error::path_not_found;
  if (node_->get_value_type_kind() == ValueType::none) return orn_error::value_type_not_set;
  // What is saved is read back at every start, and written again at every save: bounds on it bound both.
  const bool saved = node_->is_value_serializable();
  const std::uint64_t limit = system().get_configuration().serializer_settings.max_value_bytes;
  const std::uint64_t bytes = saved ? json_size(value, limit != 0 ? limit : SIZE_MAX) : 0;
  if (limit != 0 && bytes > limit) return broker_error::value_too_large;
  if (saved && !system().saved_values().replace(saved_bytes_, bytes)) return broker_error::data_too_large;
  if (!node_->set_value(std::move(value), time)) {
    system().saved_values().replace(bytes, saved_bytes_);
    return orn_error::value_not_settable;
  }
  if (saved) saved_bytes_ = bytes;
  if (serialize_values_ && saved) {
    system().call_actor(ISerializerActor::address(), &ISerializerActor::add_value_update, get_path(),
                        node_->get_value());
  }
  return notify([&] { subscription_->update_value(node_->get_value(), time); });
}

void NodeActor::save(const Node& node) {
  if (!node.is_serializable()) return;
  system().call_actor(ISerializerActor::address(), &ISerializerActor::add_node_update, node.get_path(),
                      node.get_list_description(), node.get_value(), node.configs(), node.attributes());
}

void NodeActor::get_value(ValueHandler callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "Get value", get_path());
  if (node_->get_value_type_kind() == ValueType::none) {
    notify(callback, Variant(), orn_error::value_type_not_set);
  } else {
    notify(callback, node_->get_value(), std::error_code());
  }
}

void NodeActor::get_config(const std::string& key, ValueHandler callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "get_config", get_path(), key);
  report_entry(std::as_const(*node_).configs(), key, orn_error::config_not_found, callback);
}

void NodeActor::get_attribute(const std::string& key, ValueHandler callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "get_attribute", get_path(), key);
  report_entry(std::as_const(*node_).attributes(), key, orn_error::attribute_not_found, callback);
}

void NodeActor::get_node_info(InfoHandler callback) {
  const Node& node = *node_;
  NodeInfo info{.path = node.get_path(),
                .name = node.get_name(),
                .profile = node.get_profile(),
                .serializable = node.is_serializable(),
                .display_name = node.get_display_name(),
                .permission = node.get_permission(),
                .writable = node.get_writable(),
                .value = node.get_value(),
                .hidden = node.is_hidden(),
                .invokable = static_cast<bool>(node.get_action()),
                .timestamp = node.get_timestamp(),
                .configs = {node.configs().begin(), node.configs().end()},
                .attributes = {node.attributes().begin(), node.attributes().end()}};
  info.type = string_to_value_type(node.get_value_type(), info.enum_values);
  notify(callback, info, std::error_code());
}

void NodeActor::set_permission_list(const Groups& groups, const PermissionList& list, bool inherited,
                                    Callback callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "Set permission list", get_path(), inherited);
  if (!inherited && !effective_permissions_.check_permission(groups, PermissionLevel::config)) {
    notify(callback, broker_error::permission_denied);
    return;
  }
  (inherited ? inherited_permissions_ : own_permissions_) = list;
  effective_permissions_ = own_permissions_;
  effective_permissions_.merge_permissions(inherited_permissions_);
  // The caller hears of success only when the old rights are gone from the whole subtree.
  const Countdown handed_down(children_.size(),
                              [callback = std::move(callback)] { notify(callback, std::error_code()); });
  for (const auto& child : children_.values()) {
    post_call(child.actor, &NodeActorBase::set_permission_list, groups, effective_permissions_, true, handed_down);
  }
}

void NodeActor::get_permission_list(const Groups& groups, PermissionListHandler handler) {
  SYLVAN_DEBUG(l1, "NodeActor", "Get permission list", get_path());
  if (effective_permissions_.check_permission(groups, PermissionLevel::read)) {
    notify(handler, own_permissions_, std::error_code());
  } else {
    notify(handler, PermissionList(), broker_error::permission_denied);
  }
}

void NodeActor::remove(Callback callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "remove", get_path());
  if (std::exchange(removed_, true)) {
    notify(callback, orn_error::invalid_remove_operation);
    return;
  }
  if (node_->is_serializable())
    system().call_actor(ISerializerActor::address(), &ISerializerActor::remove_node, get_path());
  system().saved_values().release(std::exchange(saved_bytes_, 0));
  close_streams();
  hand_over_subscriptions();
  // What the log kept goes with the node: a subscription that waits for the next starts afresh there.
  subscription_->close(true);
  system().remove_actor(get_path());

  const Countdown gone(children_.size() + leaving_.size(),
                       [callback = std::move(callback)] { notify(callback, std::error_code()); });
  for (auto& [name, waiting] : leaving_) waiting.emplace_back(gone);
  for (const auto& [name, child] : std::exchange(children_, {})) post_call(child.actor, &NodeActorBase::remove, gone);
}

}  // namespace drovan
