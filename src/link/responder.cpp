#include "link/responder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/limits.h"
#include "core/logging.h"
#include "core/memory_ceiling.h"
#include "core/peer_account.h"
#include "core/record_limit.h"
#include "core/spare_capacity.h"
#include "core/system.h"
#include "node/node_metadata.h"
#include "node/node_name.h"
#include "node/permission_list.h"
#include "node/remote/remote_child_node_actor.h"
#include "protocol/protocol_utils.h"

namespace drovan {

Responder::Responder(ISystem& system, std::shared_ptr<PeerAccount> account)
    : system_(system),
      account_(std::move(account)),
      records_(account_ ? account_->name() : std::string("a peer")),
      max_streams_(bound_of_setting(system.get_configuration().max_streams_per_link)),
      max_subscriptions_(bound_of_setting(system.get_configuration().max_subscriptions_per_link)),
      max_unserved_(bound_of_setting(system.get_configuration().max_unserved_subscriptions)) {}

bool Responder::handle_request(const Groups& groups, const LinkNodePath& requester, Request& request, Done done,
                               const std::shared_ptr<const void>& in_flight) {
  const Caller caller{groups, requester, request.rid, in_flight};
  bool handled = true;
  try {
    dispatch(caller, request, done);
  } catch (const std::exception& failure) {
    SYLVAN_LOG(error, broker_error::responder_failed, failure.what());
    refuse(caller, broker_error::responder_failed);
    handled = false;
  }
  notify(done);
  return handled;
}

namespace {

/// Queues a call for a node like `post_call`, or like `post_nonblocking_call` if `nonblocking`, and holds `in_flight`
/// until the node has run it.
template <class Target, class T, class... Params, class... Args>
bool post_taken(bool nonblocking, const std::shared_ptr<const void>& in_flight, const std::shared_ptr<Target>& actor,
                void (T::*member)(Params...), Args&&... args) {
  auto call = [in_flight, call = detail::bind_call(actor, member, std::forward<Args>(args)...)]() mutable { call(); };
  return nonblocking ? actor->mailbox()->post_nonblocking(std::move(call)) : actor->mailbox()->post(std::move(call));
}

/// The level up to which `request` may act; config for the methods that carry none.
PermissionLevel permit_of(const Request& base) {
  return visit_request(base, [](const auto& request) {
    if constexpr (requires { request.permit; }) return request.permit;
    return PermissionLevel::config;
  });
}

bool has_dot_segment(const NodePath& path) {
  return std::any_of(path.begin(), path.end(),
                     [](const NodePath& segment) { return is_dot_segment(segment.to_string()); });
}

/// Whether the request names a path that no node can have, so that it must not reach any node.
bool names_dot_segment(const Request& base) {
  return visit_request(base, [](const auto& request) {
    if constexpr (requires { request.path; }) return has_dot_segment(request.path);
    return false;
  });
}

/// The first reason why a node could not keep a subscription: the subscriber may not read it, or its log could not be
/// had. For any thread.
class Unkept {
 public:
  void note(const std::error_code& error) {
    const auto& category = error.category();
    if (!error || (error != broker_error::permission_denied && category != redo_log_error_category() &&
                   category != std::system_category() && category != std::generic_category())) {
      return;
    }
    const std::lock_guard lock(mutex_);
    if (!cause_) cause_ = error;
  }

  std::error_code get() {
    const std::lock_guard lock(mutex_);
    return cause_;
  }

 private:
  std::mutex mutex_;
  std::error_code cause_;
};

/// The error that tells a subscriber why its subscription cannot be kept.
void send_unkept(ISystem& system, std::uint32_t rid, const LinkNodePath& requester, const std::error_code& cause) {
  Variant::MapType error{{"type", protocol_utils::error_type(cause)}};
  if (cause == redo_log_error::insufficient_space) {
    error.emplace("msg",
                  "The redo log cannot record it: its disk is at the floor of free space that "
                  "redo_log.min_available_disk_space_threshold_mb and min_available_disk_space_percent keep");
  } else if (cause.category() == redo_log_error_category()) {
    error.emplace("msg", "The redo log cannot record it: " + cause.message());
  } else if (cause != broker_error::permission_denied) {
    error.emplace("msg", "The redo folder cannot be written: " + cause.message());
  }
  protocol_utils::send_response(system, requester,
                                {.rid = rid, .stream = StreamStatus::closed, .error = std::move(error)});
}

}  // namespace

/// Empties `done` if a node actor has taken it over.
void Responder::dispatch(const Caller& caller, Request& request, Done& done) {
  // A request that permits nothing (also one whose permit could not be read) can do nothing anywhere.
  if (permit_of(request) == PermissionLevel::none) {
    return protocol_utils::send_error(system_, caller.rid, caller.link, "permissionDenied");
  }
  if (names_dot_segment(request)) return refuse(caller, orn_error::path_not_found);
  switch (request.method) {
    case MethodType::list:
      return list(caller, static_cast<ListRequest&>(request));
    case MethodType::invoke:
      return invoke(caller, static_cast<InvokeRequest&>(request), done);
    case MethodType::subscribe:
      return subscribe(caller, static_cast<SubscribeRequest&>(request));
    case MethodType::unsubscribe:
      return unsubscribe(caller, static_cast<UnsubscribeRequest&>(request));
    case MethodType::set:
      return set(caller, static_cast<SetRequest&>(request));
    case MethodType::remove:
      return remove(caller, static_cast<RemoveRequest&>(request));
    case MethodType::close:
      return opening_->when_arrived(caller.rid, [&system = system_, rid = caller.rid, link = caller.link] {
        system.call_actor(link.get_stream_path(), &IStreamActor::close_stream, rid, empty_callback);
      });
    case MethodType::none:
      return protocol_utils::send_error(system_, caller.rid, caller.link,
                                        static_cast<const UnreadableRequest&>(request).reason);
  }
}

bool Responder::takes_nothing_new_of(const Caller& caller) const {
  return system_.memory_ceiling().is_full() && !is_operators(caller.groups);
}

// A stream costs the broker for as long as it is open, so a peer has a bounded number; one past it is refused before
// it costs anything. So is any while the process is at its memory ceiling, but for what the operator needs.
std::error_code Responder::why_no_stream(const Caller& caller, bool lets_go) const {
  if (max_streams_ != SIZE_MAX && opening_->count() >= max_streams_) return broker_error::too_many_streams;
  if (!lets_go && takes_nothing_new_of(caller)) return broker_error::memory_ceiling_reached;
  return {};
}

namespace {

/// The broker's own actions that let go of what the process holds, which it serves at its memory ceiling too: a data
/// node's removal, the removal of links, tokens and upstream connections, and a link program's stop.
bool lets_go(const NodeActorBase& node, const NodePath& action) {
  static constexpr std::array<std::string_view, 5> names{"deleteNode", "clear_conns", "delete", "stop", "uninstall"};
  return dynamic_cast<const RemoteChildNodeActor*>(&node) == nullptr &&
         std::ranges::find(names, action.get_name()) != names.end();
}

}  // namespace

void Responder::list(const Caller& caller, const ListRequest& request) {
  if (const std::error_code refusal = why_no_stream(caller, false)) return refuse(caller, refusal);
  const auto node = nearest_node(request.path);
  if (!node) return close(caller);
  post_taken(false, caller.in_flight, node, &NodeActorBase::list, caller.groups, caller.link, request.path, caller.rid,
             request.permit,
             [ticket = opening_->open(caller.rid), report = on_success_report(request.path, CallbackOn::list)](
                 const std::error_code& error) { report(error); });
}

void Responder::invoke(const Caller& caller, InvokeRequest& request, Done& done) {
  const auto node = nearest_node(request.path);
  if (const std::error_code refusal = why_no_stream(caller, node && lets_go(*node, request.path))) {
    return refuse(caller, refusal);
  }
  if (!node) return refuse(caller, orn_error::path_not_found);
  // A proxy only passes an invoke on to its link's actor, which never waits; a node's own action may.
  const bool nonblocking = dynamic_cast<const RemoteChildNodeActor*>(node.get()) != nullptr;
  if (post_taken(nonblocking, caller.in_flight, node, &NodeActorBase::invoke, caller.groups, caller.link, request.path,
                 caller.rid, std::move(request.params), request.permit,
                 [ticket = opening_->open(caller.rid), done](const std::error_code&) { notify(done); })) {
    done = nullptr;
  }
}

// Entries past the bound of the peer's subscriptions, or new ones while the process is at its memory ceiling (but for
// the operator's), are neither recorded nor sent on, and the answer is an error.
void Responder::subscribe(const Caller& caller, const SubscribeRequest& request) {
  const bool is_full = takes_nothing_new_of(caller);
  const std::error_code reason = is_full ? broker_error::memory_ceiling_reached : broker_error::too_many_subscriptions;
  const auto refused = std::make_shared<std::atomic<bool>>(false);
  // A subscription that cannot be kept says why; the node's other refusals are not the subscriber's to hear.
  const auto unkept = std::make_shared<Unkept>();
  const Countdown counted(request.paths.size(),
                          [&system = system_, rid = caller.rid, link = caller.link, refused, reason, unkept] {
                            if (const std::error_code cause = unkept->get()) {
                              send_unkept(system, rid, link, cause);
                            } else if (refused->load(std::memory_order_relaxed)) {
                              protocol_utils::send_error(system, rid, link, reason.message());
                            } else {
                              protocol_utils::send_close(system, rid, link);
                            }
                          });
  const auto entry_handled = [counted, unkept](const std::error_code& error = {}) {
    unkept->note(error);
    counted();
  };
  if (!request.paths.empty()) {
    const std::lock_guard lock(mutex_);
    subscriber_ = caller.link;
  }
  for (const Subscription& entry : request.paths) {
    const bool admitted = !has_dot_segment(entry.path);
    auto node = admitted ? nearest_node(entry.path) : nullptr;
    const bool unserved = !node || node->get_path() != entry.path;
    const Recorded recorded = admitted ? record(entry, is_full, unserved) : Recorded::as_before;
    if (recorded == Recorded::anew) callbacks_->callback(entry.path, CallbackOn::subscribe);
    if (recorded == Recorded::refused) {
      refused->store(true, std::memory_order_relaxed);
      node = nullptr;
    }
    if (!node) {
      entry_handled();
      continue;
    }
    if (node->get_path() != entry.path) {
      const std::lock_guard lock(mutex_);
      pending_.try_emplace(node->get_path(), caller.link);
    }
    post_taken(false, caller.in_flight, node, &NodeActorBase::subscribe, caller.groups, entry.path, caller.link,
               entry.sid, entry.qos, request.permit, entry_handled);
  }
}

namespace {

// A subscription holds its path, its entries by sid and by path, and its place at its node: about its path's length and
// two hundred bytes besides. What its node queues for it is counted with the queues.
std::size_t cost_of(const NodePath& path) { return path.to_string().size() + 200; }

}  // namespace

// A node has one subscription of this link: a new sid replaces the one before, and a lower level never lowers it.
Responder::Recorded Responder::record(Subscription subscription, bool takes_no_new, bool unserved) {
  const std::lock_guard lock(mutex_);
  if (!sids_.contains(subscription.path)) {
    if (takes_no_new || sids_.size() >= max_subscriptions_) return Recorded::refused;
    if (unserved && max_unserved_ != SIZE_MAX) {
      if (unserved_.size() >= max_unserved_) return Recorded::refused;
      unserved_.insert(subscription.sid);
    }
  }
  const auto [by_path, path_is_new] = sids_.try_emplace(subscription.path, subscription.sid);
  if (!path_is_new && by_path->second != subscription.sid) {
    if (const auto replaced = subscriptions_.find(by_path->second); replaced != subscriptions_.end()) {
      subscription.qos = std::max(subscription.qos, replaced->second.qos);
      charge(0, cost_of(replaced->second.path));
      subscriptions_.erase(replaced);
      drovan::release_spare_capacity(subscriptions_);
    }
    by_path->second = subscription.sid;
  }
  const Subscribed subscribed{subscription.path, subscription.qos};
  const auto [entry, is_new] = subscriptions_.try_emplace(subscription.sid, subscribed);
  if (is_new) {
    charge(cost_of(subscribed.path), 0);
    return Recorded::anew;
  }
  charge(cost_of(subscribed.path), cost_of(entry->second.path));
  if (entry->second.path != subscribed.path) forget_sid_of(entry->second.path, subscription.sid);
  return std::exchange(entry->second, subscribed) != subscribed ? Recorded::anew : Recorded::as_before;
}

void Responder::forget_sid_of(const NodePath& path, std::uint32_t sid) {
  if (const auto entry = sids_.find(path); entry != sids_.end() && entry->second == sid) sids_.erase(entry);
}

void Responder::charge(std::size_t added, std::size_t removed) {
  subscription_bytes_ = subscription_bytes_ + added - removed;
  if (account_) account_->set(PeerAccount::Holding::subscriptions, subscription_bytes_);
}

void Responder::release_spare_capacity() {
  drovan::release_spare_capacity(subscriptions_);
  drovan::release_spare_capacity(sids_);
  drovan::release_spare_capacity(unserved_);
}

void Responder::unsubscribe(const Caller& caller, const UnsubscribeRequest& request) {
  // The answer waits for the nodes, so that none of their values follows it.
  const Countdown sid_handled(request.sids.size(), [&system = system_, rid = caller.rid, link = caller.link] {
    protocol_utils::send_close(system, rid, link);
  });
  for (const std::uint32_t sid : request.sids) {
    std::optional<NodePath> path;
    {
      const std::lock_guard lock(mutex_);
      if (const auto entry = subscriptions_.find(sid); entry != subscriptions_.end()) {
        charge(0, cost_of(entry->second.path));
        path = std::move(entry->second.path);
        subscriptions_.erase(entry);
        unserved_.erase(sid);
        forget_sid_of(*path, sid);
        release_spare_capacity();
      }
    }
    const auto node = path ? nearest_node(*path) : nullptr;
    if (node) post_taken(false, caller.in_flight, node, &NodeActorBase::unsubscribe, *path, caller.link, sid_handled);
    if (path) callbacks_->callback(*path, CallbackOn::unsubscribe);
    if (!node) sid_handled();
  }
}

void Responder::set(const Caller& caller, SetRequest& request) {
  const std::string name = request.path.get_name();
  if (Attributes::is_attribute(name)) {
    const auto proxy = system_.get_actor_as<RemoteChildNodeActor>(request.path.get_parent_path());
    if (!proxy) {
      return refuse_noted(caller, broker_error::set_attribute_unsupported, request.path);
    }
    post_taken(false, caller.in_flight, proxy, &RemoteChildNodeActor::set_attribute, caller.groups, caller.link,
               caller.rid, name, std::move(request.value), request.permit, empty_callback);
    return;
  }
  if (Configs::is_internal_key(name)) {
    return refuse_noted(caller, broker_error::set_reserved_config, request.path);
  }

  const bool is_config = Configs::is_config(name);
  const NodePath node_path = is_config ? request.path.get_parent_path() : request.path;
  const auto node = nearest_node(node_path);
  if (!node) {
    refuse(caller, orn_error::path_not_found);
  } else if (is_config) {
    post_taken(false, caller.in_flight, node, &NodeActorBase::set_config, caller.groups, node_path, caller.link,
               caller.rid, name, std::move(request.value), request.permit,
               on_success_report(request.path, CallbackOn::set_config));
  } else {
    post_taken(false, caller.in_flight, node, &NodeActorBase::set_value_from_set, caller.groups, node_path, caller.link,
               caller.rid, std::move(request.value), request.permit,
               on_success_report(request.path, CallbackOn::set_value));
  }
}

void Responder::remove(const Caller& caller, const RemoveRequest& request) {
  const std::string name = request.path.get_name();
  const auto node = system_.get_actor_as<NodeActorBase>(request.path.get_parent_path());
  const auto forward = [&](const auto& target, auto member) {
    post_taken(false, caller.in_flight, target, member, caller.groups, caller.link, caller.rid, name, request.permit,
               empty_callback);
  };
  if (Attributes::is_attribute(name)) {
    const auto proxy = std::dynamic_pointer_cast<RemoteChildNodeActor>(node);
    if (proxy) return forward(proxy, &RemoteChildNodeActor::remove_attribute);
    return refuse_noted(caller, broker_error::remove_attribute_unsupported, request.path);
  }
  if (Configs::is_internal_key(name)) {
    return refuse_noted(caller, broker_error::remove_reserved_config, request.path);
  }
  if (!Configs::is_config(name)) {
    return refuse_noted(caller, broker_error::remove_regular_node_unsupported, request.path);
  }
  if (node) return forward(node, &NodeActorBase::remove_config);
  refuse_noted(caller, orn_error::path_not_found, request.path);
}

void Responder::on_disconnected() {
  opening_->clear();
  std::unique_lock lock(mutex_);
  auto pending = std::exchange(pending_, {});
  boost::unordered::erase_if(subscriptions_, [&](const auto& entry) {
    if (entry.second.qos >= QoS::durable && !unserved_.contains(entry.first)) return false;
    // A subscription whose node was removed waits where the node's nearest ancestor is now.
    if (const auto node = nearest_node(entry.second.path); node && node->get_path() != entry.second.path)
      pending.try_emplace(node->get_path(), subscriber_);
    forget_sid_of(entry.second.path, entry.first);
    charge(0, cost_of(entry.second.path));
    return true;
  });
  unserved_.clear();
  release_spare_capacity();
  lock.unlock();
  for (const auto& [path, subscriber] : pending) {
    system_.call_actor(path, &NodeActorBase::purge_pending_subscriptions, subscriber);
  }
}

void Responder::forget_unserved() {
  const std::lock_guard lock(mutex_);
  boost::unordered::erase_if(subscriptions_, [this](const auto& entry) {
    const auto node = nearest_node(entry.second.path);
    if (node && node->get_path() == entry.second.path) return false;
    forget_sid_of(entry.second.path, entry.first);
    unserved_.erase(entry.first);
    charge(0, cost_of(entry.second.path));
    return true;
  });
  release_spare_capacity();
}

std::shared_ptr<NodeActorBase> Responder::nearest_node(const NodePath& path) const {
  return std::dynamic_pointer_cast<NodeActorBase>(system_.get_nearest_actor(path));
}

Callback Responder::on_success_report(const NodePath& path, CallbackOn event) const {
  return [callbacks = callbacks_, path, event](const std::error_code& error) {
    if (!error) callbacks->callback(path, event);
  };
}

void Responder::close(const Caller& caller) const { protocol_utils::send_close(system_, caller.rid, caller.link); }

void Responder::refuse(const Caller& caller, const std::error_code& reason) const {
  protocol_utils::send_error(system_, caller.rid, caller.link, reason.message());
}

// A request that cannot be done is the peer's to hear of; the log notes it as a warning about the peer, within the
// peer's limit.
void Responder::refuse_noted(const Caller& caller, const std::error_code& reason, const NodePath& path) {
  SYLVAN_LOG_LIMITED(records_, "refused request", warning, reason, caller.link, path);
  refuse(caller, reason);
}

}  // namespace drovan
