#include "sdk/orn_requester.h"

#include "core/actor_interfaces.h"
#include "core/logging.h"
#include "core/system.h"

namespace veltra::orn_sdk {
namespace {

using drovan::ILinkActor;
using drovan::notify;
using drovan::post_call;

drovan::ReplyHandler outcome_only(Requester::Callback callback) {
  return [callback = std::move(callback)](const std::error_code& error, const Variant&) { notify(callback, error); };
}

}  // namespace

template <class Function, class... Nothing>
std::shared_ptr<ILinkActor> Requester::link_actor(const Function& callback, const Nothing&... nothing) const {
  auto actor = system_.get_actor_as<ILinkActor>(link_.get_path());
  if (!actor) notify(callback, nothing..., orn_error::path_not_found);
  return actor;
}

void Requester::subscribe(const NodePath& path, QoS qos, UpdateCallback on_update, Callback callback) {
  if (const auto link = link_actor(callback)) {
    post_call(link, &ILinkActor::subscribe_request, path, qos, PermissionLevel::config, std::move(on_update),
              std::move(callback));
  }
}

void Requester::unsubscribe(const std::vector<NodePath>& paths, Callback callback) {
  if (const auto link = link_actor(callback))
    post_call(link, &ILinkActor::unsubscribe_request, paths, std::move(callback));
}

void Requester::list(const NodePath& path, ListCallback callback) {
  if (const auto link = link_actor(callback, ListResponse())) {
    post_call(link, &ILinkActor::list_request, path, PermissionLevel::config, nullptr, std::move(callback));
  }
}

void Requester::invoke(const NodePath& path, Variant params, PermissionLevel permit, InvokeCallback callback) {
  if (const auto link = link_actor(callback, InvokeResponse())) {
    post_call(link, &ILinkActor::invoke_request, path, std::move(params), permit, nullptr, std::move(callback));
  }
}

void Requester::set(const NodePath& path, Variant value, PermissionLevel permit, Callback callback) {
  if (const auto link = link_actor(callback)) {
    post_call(link, &ILinkActor::set_request, path, std::move(value), permit, outcome_only(std::move(callback)));
  }
}

void Requester::remove(const NodePath& path, Callback callback) {
  if (const auto link = link_actor(callback)) {
    post_call(link, &ILinkActor::remove_request, path, PermissionLevel::config, outcome_only(std::move(callback)));
  }
}

void Requester::close(Callback callback) {
  SYLVAN_LOG(error, drovan::broker_error::invalid_close, "no stream set");
  notify(callback, drovan::broker_error::invalid_close);
}

}  // namespace veltra::orn_sdk
