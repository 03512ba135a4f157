/*
 * Turns each operation into a request with a response handler, which send_request files in
 * pending_ under a fresh rid before the message goes out. handle_response finds the handler by
 * that rid; rid 0 carries subscription values instead, which handle_updates spreads by sid. Three
 * maps describe the subscriptions and must agree: newest_ names the current sid of a path,
 * replaced_ its predecessors, oldest first, and subscriptions_ has an entry for each sid in
 * either. subscribe adds to them, and a sid leaves them only through forget_sids, once the peer
 * has answered. While no sender is set, new requests end at once with link_disconnected.
 */
#include "link/requester.h"

#include "core/logging.h"
#include "core/spare_capacity.h"
#include "protocol/stream.h"

namespace drovan {
namespace {

template <class Kind>
std::unique_ptr<Kind> make_request(const NodePath& path, PermissionLevel permit) {
  auto request = std::make_unique<Kind>();
  request->path = path;
  request->permit = permit;
  return request;
}

/// `failure`, or else what the peer's error object amounts to.
std::error_code outcome_of(const Response& response, const std::error_code& failure) {
  if (failure || response.error.is_null()) return failure;
  // An error that is no map, or has no type, leaves this null and so counts as responder_failed.
  const Variant* type = response.error.is_map() ? response.error.get("type") : nullptr;
  if (type && *type == "permissionDenied") return broker_error::permission_denied;
  static const std::string full = make_error_code(broker_error::memory_ceiling_reached).message();
  // The peer's memory ceiling is known only by the text of its message, compared as a prefix so
  // that a longer type still matches. ask_for retries on this code alone, so a change to that text
  // would end its retries.
  if (type && type->is_string() && type->as_string().starts_with(full)) return broker_error::memory_ceiling_reached;
  return broker_error::responder_failed;
}

template <class Handler>
void end_unanswered(const Handler& handler, std::uint32_t rid) {
  notify(handler, Response{rid, StreamStatus::closed}, broker_error::link_disconnected);
}

}  // namespace

void Requester::on_disconnected() {
  // Cleared before the loop: a request that a handler makes from here on is ended in send_request
  // and never enters pending_, so the loop comes to an end.
  sender_ = nullptr;
  // One by one, since a handler may close another request.
  while (!pending_.empty()) {
    const auto request = pending_.extract(pending_.begin());
    end_unanswered(*request.mapped(), request.key());
  }
}

void Requester::list(const NodePath& path, PermissionLevel permit, const std::shared_ptr<Stream>& stream,
                     ListHandler handler) {
  // The handler does not touch pending_, so it hears every response until a closing one arrives or
  // close() takes the entry out.
  send_request(stream, make_request<ListRequest>(path, permit),
               [handler = std::move(handler)](Response&& response, const std::error_code& failure) {
                 notify(handler, to_list_response(std::move(response)), failure);
               });
}

void Requester::invoke(const NodePath& path, Variant params, PermissionLevel permit,
                       const std::shared_ptr<Stream>& stream, InvokeHandler handler) {
  auto request = make_request<InvokeRequest>(path, permit);
  request->params = std::move(params);
  send_request(stream, std::move(request),
               [this, handler = std::move(handler)](Response&& response, const std::error_code& failure) {
                 const std::error_code outcome = outcome_of(response, failure);
                 // An error ends the invoke even when the peer has not marked the response as
                 // closing; after a success the entry stays for further responses. After a
                 // disconnect the entry is already out, and this does nothing.
                 if (outcome) pending_.erase(response.rid);
                 notify(handler, to_invoke_response(std::move(response)), outcome);
               });
}

// The first response is the answer, whether or not the peer marks it as closing.
Requester::ResponseHandler Requester::reply_to(ReplyHandler handler) {
  return [this, handler = std::move(handler)](Response&& response, const std::error_code& failure) {
    // Any further response under this rid then finds no entry, and the handler runs once.
    pending_.erase(response.rid);
    notify(handler, outcome_of(response, failure), response.error);
  };
}

void Requester::set(const NodePath& path, Variant value, PermissionLevel permit, ReplyHandler handler) {
  auto request = make_request<SetRequest>(path, permit);
  request->value = std::move(value);
  send_request(nullptr, std::move(request), reply_to(std::move(handler)));
}

void Requester::remove(const NodePath& path, PermissionLevel permit, ReplyHandler handler) {
  send_request(nullptr, make_request<RemoveRequest>(path, permit), reply_to(std::move(handler)));
}

void Requester::subscribe(const NodePath& path, QoS qos, PermissionLevel permit, UpdateHandler on_update,
                          Callback callback) {
  // Each sid of the peer's holds one, and each subscribed path another entry by its newest sid.
  static_assert(sizeof(Subscribed) <= 40);
  if (!sender_) {
    notify(callback, broker_error::link_disconnected);
    return;
  }
  // Until the peer has seen this request it sends under the old sids, and counts what we acknowledge as delivered.
  // Their values go to the new handler.
  std::vector<std::uint32_t> replaced = sids_of(path);
  const std::uint32_t sid = next_sid_++;
  ++subscription_changes_;
  // For example, if the path has sid 0 and this call draws sid 1, replaced_ gets {0}, newest_ says
  // 1 and the entry of sid 0 loses its handler. That empty handler is what makes handle_updates
  // pass values under sid 0 on to sid 1.
  if (const auto known = newest_.find(path); known != newest_.end()) {
    replaced_[path].push_back(known->second);
    subscriptions_.find(known->second)->second.on_update = nullptr;
    known->second = sid;
  } else {
    newest_.emplace(path, sid);
  }
  subscriptions_.emplace(sid, Subscribed{path, std::move(on_update)});
  // The maps are complete before the request goes out, so that a value under the new sid finds its
  // entry however soon it comes.
  ask_for(path, sid, qos, permit, std::move(replaced), std::move(callback), ReconnectBackoff());
}

// A peer at its memory ceiling takes no new subscription until it holds less; once it does, the values flow again.
// The first answer goes to the caller; the peer's later yes is the only one that it hears of.
void Requester::ask_for(const NodePath& path, std::uint32_t sid, QoS qos, PermissionLevel permit,
                        std::vector<std::uint32_t> replaced, Callback callback, ReconnectBackoff backoff) {
  auto request = std::make_unique<SubscribeRequest>();
  request->paths.push_back({path, link_, sid, qos});
  request->permit = permit;
  send_request(nullptr, std::move(request),
               [this, path, sid, qos, permit, replaced = std::move(replaced), callback = std::move(callback), backoff](
                   Response&& response, const std::error_code& failure) mutable {
                 const std::error_code outcome = outcome_of(response, failure);
                 // Only a yes proves that the peer has moved to the new sid. After a refusal the
                 // older sids stay, and values under them still reach the new handler.
                 if (!outcome) forget_sids(replaced);
                 notify(std::exchange(callback, nullptr), outcome);
                 if (outcome != broker_error::memory_ceiling_reached || !later_) return;
                 // next() advances this copy of the backoff, which travels on into the next ask,
                 // so the wait carries over from one refusal to the next.
                 const std::chrono::seconds wait = backoff.next();
                 later_(wait,
                        [path, sid, qos, permit, replaced = std::move(replaced), backoff](Requester& self) mutable {
                          const auto newest = self.newest_.find(path);
                          // The world may have changed during the wait. If sid 4 was refused and
                          // the path has since been subscribed anew as sid 5, the retry for 4
                          // drops out here: the request for 5 already lists 4 among those it
                          // replaces.
                          if (!self.sender_ || newest == self.newest_.end() || newest->second != sid) return;
                          self.ask_for(path, sid, qos, permit, std::move(replaced), nullptr, backoff);
                        });
               });
}

void Requester::unsubscribe(const std::vector<NodePath>& paths, Callback callback) {
  // The replaced sids go along with the newest, since the peer may still be sending under them.
  std::vector<std::uint32_t> sids;
  for (const NodePath& path : paths) {
    const std::vector<std::uint32_t> of_path = sids_of(path);
    sids.insert(sids.end(), of_path.begin(), of_path.end());
  }
  // None of the paths is subscribed, which counts as success, even while the link is down.
  if (sids.empty()) {
    notify(callback, std::error_code());
    return;
  }
  auto request = std::make_unique<UnsubscribeRequest>();
  request->sids = sids;
  send_request(nullptr, std::move(request),
               [this, sids, callback = std::move(callback)](Response&& response, const std::error_code& failure) {
                 // Any answer ends the sids, even one with an error, which the callback still
                 // hears of. Without an answer they stay, so values after a reconnect find their
                 // handler. A path named twice does no harm, as forget_sid skips a sid that is
                 // gone.
                 if (!failure) forget_sids(sids);
                 notify(callback, outcome_of(response, failure));
               });
}

std::vector<std::uint32_t> Requester::sids_of(const NodePath& path) const {
  std::vector<std::uint32_t> sids;
  const auto newest = newest_.find(path);
  if (newest == newest_.end()) return sids;
  if (const auto older = replaced_.find(path); older != replaced_.end()) sids = older->second;
  sids.push_back(newest->second);
  return sids;
}

void Requester::forget_sids(const std::vector<std::uint32_t>& sids) {
  for (const std::uint32_t sid : sids) forget_sid(sid);
  release_spare_capacity(subscriptions_);
  release_spare_capacity(newest_);
  release_spare_capacity(replaced_);
}

// When the newest sid goes while older ones stay, the newest of those takes its place and its handler.
void Requester::forget_sid(std::uint32_t sid) {
  const auto of_sid = subscriptions_.find(sid);
  if (of_sid == subscriptions_.end()) return;
  const NodePath path = std::move(of_sid->second.path);
  UpdateHandler handler = std::move(of_sid->second.on_update);
  ++subscription_changes_;
  subscriptions_.erase(of_sid);
  const auto older = replaced_.find(path);
  const auto newest = newest_.find(path);
  // Without older sids this one was the path's only sid, so the path itself goes.
  if (older == replaced_.end()) {
    newest_.erase(newest);
    return;
  }
  // With 3 and 5 replaced and 8 the newest, forgetting 8 makes 5 the newest, gives it the handler
  // of 8 and leaves {3}. Forgetting 5 instead leaves {3} as well, with 8 and its handler
  // untouched.
  if (newest->second == sid) {
    newest->second = older->second.back();
    older->second.pop_back();
    subscriptions_.find(newest->second)->second.on_update = std::move(handler);
  } else {
    std::erase(older->second, sid);
  }
  // An entry here must never be empty: the code above takes its presence to mean that back()
  // exists.
  if (older->second.empty()) replaced_.erase(older);
}

void Requester::close(const std::shared_ptr<Stream>& stream, const Callback& callback) {
  if (stream) SYLVAN_DEBUG(l1, "Requester", "closing rid", link_, stream->get_path(), stream->get_rrid());
  if (!stream || stream->get_rrid() == 0) {
    SYLVAN_LOG(error, broker_error::invalid_close, stream ? "no valid rid in stream" : "no stream set");
  } else if (const auto open = pending_.extract(stream->get_rrid()); open && sender_) {
    auto request = std::make_unique<CloseRequest>();
    request->rid = open.key();
    send(std::move(request));
  }
  notify(callback, std::error_code());
}

std::uint32_t Requester::get_next_rid() {
  do {
    // Zero is skipped because it marks subscription values. After 4294967295 the counter wraps to
    // 0, the flag is set and the loop goes on to 1, or past it while 1 is still pending. Before
    // the first wrap rids only grow, so none can be in use and the lookup is spared.
    rids_have_wrapped_ |= ++last_rid_ == 0;
  } while (last_rid_ == 0 || (rids_have_wrapped_ && pending_.contains(last_rid_)));
  return last_rid_;
}

void Requester::send_request(const std::shared_ptr<Stream>& stream, std::unique_ptr<Request> request,
                             ResponseHandler handler) {
  const std::uint32_t rid = request->rid = get_next_rid();
  if (stream) {
    stream->set_rrid(rid);
    SYLVAN_DEBUG(l1, "Requester", "send request rrid", link_, stream->get_path(), rid, stream->get_rrid());
  }
  // The handler runs before this returns, so callers must be ready for it inside their own call.
  if (!sender_) return end_unanswered(handler, rid);
  // Until rids wrap, the new one is greater than every key, so the hint makes the insertion
  // constant time. After that the hint may be wrong, which costs only a normal search.
  pending_.emplace_hint(pending_.end(), rid, std::make_shared<const ResponseHandler>(std::move(handler)));
  send(std::move(request));
}

void Requester::send(std::unique_ptr<Request> request) {
  Message message;
  message.requests.push_back(std::move(request));
  sender_(std::move(message));
}

void Requester::handle_response(Response&& response) {
  SYLVAN_DEBUG(l1, "Requester", "received response", response.rid);
  if (response.rid == 0) return handle_updates(response.updates);

  const auto request = pending_.find(response.rid);
  if (request == pending_.end()) {
    // Responses to a request that we have closed may still be on their way.
    if (response.rid > last_rid_ && !rids_have_wrapped_) {
      SYLVAN_LOG_LIMITED(peer_records_, "unknown rid", warning, dsa_protocol_error::unknown_rid, link_,
                         "a response to no request that was made", response.rid);
    }
    return;
  }
  const auto handler = request->second;
  // The entry goes before the handler runs; the copy above keeps the handler alive during the
  // call.
  if (response.stream == StreamStatus::closed) pending_.erase(request);
  notify(*handler, std::move(response), std::error_code());
}

void Requester::handle_updates(Variant& updates) {
  SYLVAN_DEBUG(l1, "Requester", "received subscription data");
  if (!updates.is_array()) {
    SYLVAN_LOG_LIMITED(peer_records_, "updates not an array", warning,
                       dsa_protocol_error::malformed_subscription_update, link_,
                       "the updates of a subscription response are not an array", updates.get_type());
    return;
  }
  SYLVAN_DEBUG(l1, "Requester", "*** response as array", updates.size());
  for (Variant& row : updates.as_array()) {
    std::error_code malformed;
    std::string why;
    SubscriptionUpdate update = SubscriptionUpdate::make_subscription_update(std::move(row), malformed, why);
    if (malformed) {
      SYLVAN_LOG_LIMITED(peer_records_, "malformed update", warning, malformed, link_, why);
      // Only this row is lost; the rest of the array is still delivered.
      continue;
    }
    if (auto found = subscriptions_.find(update.sid); found != subscriptions_.end()) {
      // An empty handler marks a replaced sid, so the value goes to the path's newest, which
      // newest_ has for every path in subscriptions_.
      if (!found->second.on_update) found = subscriptions_.find(newest_.find(found->second.path)->second);
      const std::uint32_t sid = found->first;
      Subscribed* subscribed = &found->second;
      const std::uint64_t changes = subscription_changes_;
      // Both are back in their entry before the next value; the path lends the handler its text meanwhile.
      UpdateHandler handler = std::exchange(subscribed->on_update, nullptr);
      NodePath path = std::move(subscribed->path);
      notify(handler, path, std::move(update), malformed);
      // With the count unchanged, no entry has been added or erased, so the pointer still holds.
      // Otherwise the flat map may have moved its entries, and the sid must be looked up again.
      const bool untouched = changes == subscription_changes_;
      if (!untouched) {
        // Only the peer's answer ends a sid, but the handler may have made others.
        const auto after = subscriptions_.find(sid);
        if (after == subscriptions_.end()) continue;
        subscribed = &after->second;
      }
      // The path goes back first, since the check below looks it up in newest_, and forget_sid
      // later needs it too.
      subscribed->path = std::move(path);
      // Unless it has been replaced meanwhile.
      if (untouched || (!subscribed->on_update && newest_.find(subscribed->path)->second == sid)) {
        subscribed->on_update = std::move(handler);
      }
    } else {
      SYLVAN_LOG_LIMITED(peer_records_, "unknown sid", warning, dsa_protocol_error::unknown_sid, link_,
                         "a value under no sid that was asked for", update.sid);
    }
  }
  SYLVAN_DEBUG(l1, "Requester", "*** response as array end");
}

}  // namespace drovan
