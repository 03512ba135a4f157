#include "core/logging.h"
#include "node/node_actor.h"
#include "protocol/action_result_stream.h"
#include "protocol/protocol_utils.h"

namespace drovan {

void NodeActor::Reply::close(const std::error_code& outcome) const {
  protocol_utils::send_close(actor.system(), rid, requester);
  notify(callback, outcome);
}

void NodeActor::Reply::fail(const std::error_code& error) const {
  protocol_utils::send_error(actor.system(), rid, requester, error.message());
  notify(callback, error);
}

void NodeActor::Reply::deny() const {
  SYLVAN_DEBUG(l1, "NodeActor", "permission denied", actor.get_path(), requester);
  protocol_utils::send_error(actor.system(), rid, requester, "permissionDenied");
  notify(callback, broker_error::permission_denied);
}

void NodeActor::set_value_from_set(const Groups& groups, const NodePath& path, const LinkNodePath& requester,
                                   std::uint32_t rid, Variant value, PermissionLevel permit, Callback callback) {
  SYLVAN_DEBUG(l3, "NodeActor", "Set value from @set action", get_path(), requester, rid);
  const Reply reply{*this, requester, rid, callback};
  const bool own = serves(path);
  const auto needed =
      own && node_->get_writable() == Writable::config ? PermissionLevel::config : PermissionLevel::write;
  if (!effective_permissions_.check_permission(groups, needed, permit)) return reply.deny();
  if (!own) {
    SYLVAN_DEBUG(l1, "NodeActor", "invalid path for set value", get_path(), path, requester, rid);
    return reply.fail(orn_error::path_not_found);
  }
  if (node_->get_writable() == Writable::never) return reply.deny();
  const Variant secret = node_->is_secret() ? value : Variant();
  auto error = store_value(std::move(value), std::chrono::system_clock::now());
  if (!error) error = notify(node_->get_set_callback(), node_->is_secret() ? secret : node_->get_value());
  if (error) return reply.fail(error);
  once_saved([this, requester, rid, callback](const std::error_code& unsaved) {
    const Reply saved{*this, requester, rid, callback};
    unsaved ? saved.fail(unsaved) : saved.close();
  });
}

void NodeActor::invoke(const Groups& groups, const LinkNodePath& requester, const NodePath& path, std::uint32_t rid,
                       Variant params, PermissionLevel permit, Callback callback) {
  SYLVAN_DEBUG(l2, "NodeActor", "Invoke action");
  const Reply reply{*this, requester, rid, callback};
  if (!serves(path)) {
    SYLVAN_DEBUG(l1, "NodeActor", "invalid path for invoke", get_path(), path, requester, rid);
    return reply.fail(orn_error::path_not_found);
  }
  if (!effective_permissions_.check_permission(groups, node_->get_invoke_permission(), permit)) return reply.deny();
  const bool invokable = node_->is_invokable() && node_->get_action();
  if (!invokable || !params.is_map()) {
    const auto refusal = invokable ? broker_error::invoke_without_params : broker_error::path_not_invokable;
    SYLVAN_DEBUG(l1, "NodeActor", "refused invoke", get_path(), requester, std::error_code(refusal));
    return reply.fail(refusal);
  }
  const auto stream = std::make_shared<ActionResultStream>(system(), get_path(), rid, requester);
  if (register_stream(stream, [this, stream, params = std::move(params), callback] {
        invoke_internal(stream, params, callback);
      })) {
    invocations_[stream.get()] = stream;
  } else {
    stream->close(false);
    notify(callback, orn_error::path_not_found);
  }
}

void NodeActor::invoke_internal(const std::shared_ptr<ActionResultStream>& stream, const Variant& params,
                                const Callback& callback) {
  if (removed_) {
    // The removal has closed the stream.
    notify(callback, orn_error::path_not_found);
    return;
  }
  const auto error = notify([&, &node = std::as_const(*node_)] {
    if (const auto* columns = node.configs().get("$columns")) stream->set_result_columns(*columns);
    node.get_action()(std::make_shared<orn_sdk::ActionResultStream>(stream), node.get_parent_path(), params, {});
  });
  if (error) stream->fail("Error invoking method");
  notify(callback, error);
}

void NodeActor::set_config(const Groups& groups, const NodePath& path, const LinkNodePath& requester, std::uint32_t rid,
                           const std::string& key, Variant value, PermissionLevel permit, Callback callback) {
  SYLVAN_DEBUG(l2, "NodeActor", "Set Config", key, permit);
  const Reply reply{*this, requester, rid, callback};
  if (!effective_permissions_.check_permission(groups, PermissionLevel::write, permit)) return reply.deny();
  if (path != get_path()) {
    SYLVAN_DEBUG(l1, "NodeActor", "invalid path for set config", get_path(), path, requester, rid);
    return reply.close(orn_error::path_not_found);
  }
  change_config(reply, key, std::move(value));
}

void NodeActor::remove_config(const Groups& groups, const LinkNodePath& requester, std::uint32_t rid,
                              const std::string& key, PermissionLevel permit, Callback callback) {
  SYLVAN_DEBUG(l2, "NodeActor", "Remove Config", key);
  const Reply reply{*this, requester, rid, callback};
  if (!effective_permissions_.check_permission(groups, PermissionLevel::write, permit)) return reply.deny();
  change_config(reply, key, std::nullopt);
}

/// Without a value, removes the config.
void NodeActor::change_config(const Reply& reply, const std::string& key, std::optional<Variant> value) {
  if (removed_) return reply.close(orn_error::path_not_found);
  auto& configs = node_->configs();
  const auto refusal =
      notify([&] { return value ? configs.add_or_update(key, std::move(*value)) : configs.remove(key); });
  if (refusal) return reply.fail(refusal);
  save(*node_);
  update_lists();
  reply.close();
}

}  // namespace drovan
