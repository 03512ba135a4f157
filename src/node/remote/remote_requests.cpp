#include "core/logging.h"
#include "core/system.h"
#include "node/remote/remote_child_node_actor.h"
#include "node/remote/remote_link.h"
#include "protocol/message.h"
#include "protocol/protocol_utils.h"
#include "protocol/stream.h"

namespace drovan {

void RemoteChildNodeActor::invoke(const Groups& groups, const LinkNodePath& requester, const NodePath& path,
                                  std::uint32_t rid, Variant params, PermissionLevel permit, Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Invoke", path_, path, requester);
  const Caller caller{requester, rid, std::move(callback)};
  RemoteChildNodeActor* target = populate_proxies(path);
  if (!target) return caller.refuse(system(), orn_error::path_not_found);

  // Where nobody is restricted, an action of unknown level is left to the link, which gets the permit too; so it is
  // for a caller whom any level admits. A caller whom none would admit is refused at once, at no cost.
  const Credentials borrowed = Credentials::borrowed(groups, permit);
  if (target->described_ || target->permissions_.effective().empty() ||
      target->permissions_.allows(borrowed, PermissionLevel::config) ||
      !target->permissions_.allows(borrowed, PermissionLevel::list)) {
    return target->judge_invoke(borrowed, std::move(params), caller);
  }
  target->invoke_once_described({link_->share(groups), permit}, std::move(params), caller);
}

void RemoteChildNodeActor::judge_invoke(const Credentials& credentials, Variant params, const Caller& caller) {
  const PermissionLevel needed = described_ ? node().get_invoke_permission() : PermissionLevel::config;
  if (admit(credentials, needed, caller) && connected_link(caller)) {
    forward_invoke(std::move(params), credentials.permit, caller);
  } else {
    prune();
  }
}

void RemoteChildNodeActor::invoke_once_described(Credentials credentials, Variant params, Caller caller) {
  if (!connected_link(caller)) return prune();
  Details& open = details();
  if (open.listing.is_open() && open.listing.answered()) return judge_invoke(credentials, std::move(params), caller);
  // The request is taken: a link that is slow to answer the list must not hold up the requester's next frames.
  notify(std::exchange(caller.callback, {}), std::error_code());
  const auto& waiting = open.invokes.wait({std::move(credentials), std::move(params), std::move(caller)});
  if (!open.listing.is_open()) do_list(waiting.credentials.permit);
}

void RemoteChildNodeActor::decide_invokes(const std::error_code& error) {
  if (!details_ || !details_->invokes.has_undecided()) return;
  for (ProxyInvokes::Undecided& invoke : details_->invokes.take_undecided()) {
    if (error) {
      invoke.caller.refuse(system(), error);
    } else {
      judge_invoke(invoke.credentials, std::move(invoke.params), invoke.caller);
    }
  }
  // A list that only the invokes needed ends with them.
  if (details_ && !details_->listing.has_listers() && details_->listing.is_open()) {
    details_->listing.close_upstream(*link_);
    end_listing();
  }
}

void RemoteChildNodeActor::forward_invoke(Variant params, PermissionLevel permit, const Caller& caller) {
  const auto stream = std::make_shared<SimpleActionStream>(system(), path_, caller.rid, caller.link);
  if (!system().call_actor_nonblocking(caller.link.get_stream_path(), &IStreamActor::add_stream, stream,
                                       empty_callback)) {
    caller.refuse(system(), orn_error::path_not_found);
    return prune();
  }
  details().invokes.open(stream, connection_of(caller.link));

  auto on_response = [weak = weak_from(this), stream](InvokeResponse&& response, const std::error_code& error) {
    if (const auto self = weak.lock()) self->process_invoke_response(*stream, std::move(response), error);
  };
  // An invoke comes in a call of its own.
  link_->send_at_once([path = link_->remote_path(path_), params = std::move(params), permit, stream,
                       on_response](ILinkActor& link) mutable {
    link.invoke_request(path, std::move(params), permit, stream, std::move(on_response));
  });
  notify(caller.callback, std::error_code());
}

void RemoteChildNodeActor::process_invoke_response(ForwardStream& stream, InvokeResponse&& response,
                                                   const std::error_code& error) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Invoke response", path_);
  if (details_ && details_->invokes.relay(system(), stream, std::move(response), error)) prune();
}

void RemoteChildNodeActor::on_close_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Closing stream", stream->get_link_path(), stream->get_rid());
  if (RemoteChildNodeActor* owner = find_proxy(stream->get_path()); owner && owner->details_) {
    if (owner->details_->invokes.close(*link_, stream)) {
      owner->prune();
    } else if (owner->details_->listing.drop(*owner, *link_, *stream)) {
      owner->end_listing();
    }
  }
  notify(callback, std::error_code());
}

std::shared_ptr<ILinkActor> RemoteChildNodeActor::connected_link(const Caller& caller) const {
  auto actor = link_->is_disconnected() ? nullptr : link_->actor();
  if (!actor) {
    caller.refuse(system(), broker_error::link_disconnected);
  } else if (!link_->is_responder()) {
    caller.refuse(system(), network_error::link_not_responder);
    return nullptr;
  }
  return actor;
}

// The link's actor calls this handler exactly once, whatever becomes of the connection or of this proxy.
std::uint64_t RemoteChildNodeActor::connection_of(const LinkNodePath& requester) const {
  const auto actor = system().get_actor_as<ILinkActor>(requester.get_path());
  return actor ? actor->connection() : 0;
}

ReplyHandler RemoteChildNodeActor::relay_reply(Caller caller) {
  ++open_requests_;
  caller.connection = connection_of(caller.link);
  return [&system = system(), weak = weak_from(this), caller = std::move(caller)](const std::error_code& error,
                                                                                  const Variant& peer_error) {
    protocol_utils::send_response(
        system, caller.link,
        {.rid = caller.rid, .stream = StreamStatus::closed, .error = error_to_relay(error, peer_error)},
        caller.connection);
    notify(caller.callback, error);
    if (const auto self = weak.lock()) {
      --self->open_requests_;
      self->prune();
    }
  };
}

void RemoteChildNodeActor::set_value_from_set(const Groups& groups, const NodePath& path, const LinkNodePath& requester,
                                              std::uint32_t rid, Variant value, PermissionLevel permit,
                                              Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Set value from set", path_, requester);
  const Credentials credentials = Credentials::borrowed(groups, permit);
  Caller caller{requester, rid, std::move(callback)};
  RemoteChildNodeActor* target = reach(path, credentials, PermissionLevel::write, caller);
  if (!target) return;
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Internal set value from set", path, requester);
  const bool allowed =
      target->node().get_writable() != Writable::config || target->admit(credentials, PermissionLevel::config, caller);
  const auto link = allowed ? connected_link(caller) : nullptr;
  if (!link) return target->prune();
  post_call(link, &ILinkActor::set_request, link_->remote_path(path), std::move(value), permit,
            target->relay_reply(std::move(caller)));
}

void RemoteChildNodeActor::set_config(const Groups& groups, const NodePath& path, const LinkNodePath& requester,
                                      std::uint32_t rid, const std::string& key, Variant value, PermissionLevel permit,
                                      Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Set Config", path_, requester, path, key, permit);
  Caller caller{requester, rid, std::move(callback)};
  RemoteChildNodeActor* target = reach(path, Credentials::borrowed(groups, permit), PermissionLevel::write, caller);
  if (!target) return;
  const auto link = connected_link(caller);
  if (!link) return target->prune();
  post_call(link, &ILinkActor::set_request, link_->remote_path(path) / key, std::move(value), permit,
            target->relay_reply(std::move(caller)));
}

void RemoteChildNodeActor::remove_config(const Groups& groups, const LinkNodePath& requester, std::uint32_t rid,
                                         const std::string& key, PermissionLevel permit, Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Remove Config", path_, requester, key);
  Caller caller{requester, rid, std::move(callback)};
  if (!admit(Credentials::borrowed(groups, permit), PermissionLevel::write, caller)) return;
  if (const auto link = connected_link(caller)) {
    post_call(link, &ILinkActor::remove_request, link_->remote_path(path_) / key, permit,
              relay_reply(std::move(caller)));
  }
}

void RemoteChildNodeActor::set_attribute(const Groups& groups, const LinkNodePath& requester, std::uint32_t rid,
                                         const std::string& key, Variant value, PermissionLevel permit,
                                         Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Set attribute", path_, requester, key);
  change_attribute(Credentials::borrowed(groups, permit), {requester, rid, std::move(callback)}, key, std::move(value));
}

void RemoteChildNodeActor::remove_attribute(const Groups& groups, const LinkNodePath& requester, std::uint32_t rid,
                                            const std::string& key, PermissionLevel permit, Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Remove attribute", path_, requester, key);
  change_attribute(Credentials::borrowed(groups, permit), {requester, rid, std::move(callback)}, key, std::nullopt);
}

void RemoteChildNodeActor::change_attribute(const Credentials& credentials, const Caller& caller,
                                            const std::string& key, std::optional<Variant> value) {
  if (removed_) return caller.refuse(system(), orn_error::path_not_found);
  if (!admit(credentials, PermissionLevel::write, caller)) return;
  const std::error_code error = notify([&] {
    if (value) {
      own_node().attributes().add_or_update(key, std::move(*value));
    } else {
      own_node().attributes().remove(key);
    }
  });
  if (error) return caller.refuse(system(), error);
  update_lists(cached_rows());
  protocol_utils::send_close(system(), caller.rid, caller.link);
  notify(caller.callback, std::error_code());
}

}  // namespace drovan
