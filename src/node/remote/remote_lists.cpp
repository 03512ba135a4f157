#include "core/logging.h"
#include "core/system.h"
#include "node/list_response.h"
#include "node/list_update_response.h"
#include "node/remote/remote_child_node_actor.h"
#include "node/remote/remote_link.h"
#include "protocol/list_stream.h"
#include "protocol/message.h"
#include "protocol/protocol_utils.h"

namespace drovan {

void RemoteChildNodeActor::list(const Groups& groups, const LinkNodePath& requester, const NodePath& path,
                                std::uint32_t rid, PermissionLevel permit, Callback callback) {
  if (!parent_) SYLVAN_DEBUG(l2, "RemoteNodeActor", "List", path_, path, requester, rid);
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "List with permissions", path_, path, requester, rid);
  Credentials credentials{link_->share(groups), permit};
  const Caller caller{requester, rid, std::move(callback)};
  if (auto* target = reach(path, credentials, PermissionLevel::list, caller))
    target->list_internal(std::move(credentials), caller);
}

void RemoteChildNodeActor::list_internal(Credentials credentials, const Caller& caller) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "List", path_, path_, caller.link, caller.rid);
  if (!link_->is_disconnected() && !link_->is_responder()) {
    caller.refuse(system(), network_error::link_not_responder);
    return prune();
  }
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Add list stream", path_, caller.link, caller.rid);
  const auto stream = std::make_shared<ListStream>(system(), path_, caller.rid, caller.link);
  if (!system().call_actor(caller.link.get_stream_path(), &IStreamActor::add_stream, stream, empty_callback)) {
    caller.refuse(system(), orn_error::path_not_found);
    return prune();
  }

  SYLVAN_DEBUG(l2, "RemoteNodeActor", "Add child list", link_->root_path(), link_->remote_path(path_), caller.link,
               caller.rid);
  Streams& open = streams();
  if (open.listers.empty()) open.list_ticket = link_->next_ticket();
  Lister& lister = open.listers[{caller.link, caller.rid}];
  const auto replaced = std::exchange(lister, {stream, std::move(credentials)}).stream;

  if (link_->is_disconnected()) {
    if (!parent_) update_list(*stream, link_->make_disconnected());
    notify(caller.callback, broker_error::link_disconnected);
    return;
  }
  if (open.list_stream_wrapper) {
    SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Sending previous list result");
    open.list_stream_wrapper->add_stream(stream);
    if (replaced) open.list_stream_wrapper->remove_stream(replaced);
    update_list(*stream, cached_rows());
    lister.complete = open.answered;
  } else {
    SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "First lister, sending list request to remote peer");
    do_list(lister.credentials.permit);
  }
  notify(caller.callback, std::error_code());
}

void RemoteChildNodeActor::do_list(PermissionLevel permit) {
  const NodePath remote_path = link_->remote_path(path_);
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Do list", path_, remote_path);
  const auto wrapper = std::make_shared<ListStreamWrapper>(system(), path_);
  for (const auto& [key, lister] : streams_->listers) wrapper->add_stream(lister.stream);
  streams_->list_stream_wrapper = wrapper;
  // The link names all its children again, but not those that it removed while nobody was listing.
  streams_->child_descriptions = {};
  streams_->answered = false;
  for (auto& [key, lister] : streams_->listers) lister.complete = false;

  auto on_response = [weak = weak_from(this), wrapper](veltra::orn_sdk::ListResponse&& response,
                                                       const std::error_code& error) {
    const auto self = weak.lock();
    if (self && self->streams_ && self->streams_->list_stream_wrapper == wrapper)
      self->process_list_response(std::move(response), error);
  };
  link_->send([=](ILinkActor& link) { link.list_request(remote_path, permit, wrapper, on_response); });
}

void RemoteChildNodeActor::replay_list() {
  if (!streams_ || streams_->list_stream_wrapper) return;
  std::erase_if(streams_->listers, [this](const auto& entry) {
    const auto& [stream, credentials, complete] = entry.second;
    if (admit(credentials, PermissionLevel::list, {stream->get_link_path(), stream->get_rid()})) return false;
    stream->unregister();
    return true;
  });
  if (!streams_->listers.empty()) do_list(streams_->listers.begin()->second.credentials.permit);
}

void RemoteChildNodeActor::close_upstream_list() {
  if (const auto wrapper = std::exchange(streams_->list_stream_wrapper, {})) close_upstream(wrapper);
}

void RemoteChildNodeActor::drop_lister(const ForwardStream& stream) {
  const auto entry = streams_->listers.find({stream.get_link_path(), stream.get_rid()});
  if (entry == streams_->listers.end() || entry->second.stream.get() != &stream) return;
  SYLVAN_DEBUG(l2, "RemoteNodeActor", "Remove child list", link_->root_path(), link_->remote_path(path_),
               stream.get_link_path(), stream.get_rid());
  const auto& wrapper = streams_->list_stream_wrapper;
  if (wrapper && wrapper->remove_stream(entry->second.stream)) close_upstream_list();
  streams_->listers.erase(entry);
  end_listing();
}

// Sends `last` to every lister under its own rid, and forgets them and the link's list.
void RemoteChildNodeActor::end_lists(const Response& last) {
  streams_->list_stream_wrapper.reset();
  for (const auto& [key, lister] : std::exchange(streams_->listers, {})) {
    Response response = last;
    response.rid = lister.stream->get_rid();
    protocol_utils::send_response(system(), lister.stream->get_link_path(), std::move(response));
    lister.stream->unregister();
  }
}

void RemoteChildNodeActor::update_list(const ListStream& stream, Variant rows) const {
  SYLVAN_DEBUG(l3, "RemoteChildNodeActor", "Update list", path_, without_secrets(rows), stream.get_link_path());
  protocol_utils::send_response(system(), stream.get_link_path(),
                                {.rid = stream.get_rid(), .stream = StreamStatus::open, .updates = std::move(rows)});
}

void RemoteChildNodeActor::update_lists(const Variant& rows) {
  if (!streams_) return;
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Update lists", path_, without_secrets(rows),
               streams_->listers.size() + streams_->invokes.size());
  for (const auto& [key, lister] : streams_->listers) update_list(*lister.stream, rows);
}

// Whoever has the complete list is sent only what changed: a lister's cost is linear in what the link sends.
void RemoteChildNodeActor::send_changes(Variant::ArrayType&& changes) {
  if (!streams_ || changes.empty()) return;
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Update lists", path_, changes.size(), streams_->listers.size());
  Variant complete;
  const Variant delta(std::move(changes));
  for (auto& [key, lister] : streams_->listers) {
    if (lister.complete) {
      update_list(*lister.stream, delta);
      continue;
    }
    if (complete.is_null()) complete = cached_rows();
    update_list(*lister.stream, complete);
    lister.complete = streams_->answered;
  }
}

Variant RemoteChildNodeActor::cached_rows() {
  return ListUpdateResponse::update_list(node(), streams().child_descriptions.values());
}

void RemoteChildNodeActor::report_description(const NodeListDescription& description) {
  parent_->update_child_description(description);
}

void RemoteChildNodeActor::update_child_description(const NodeListDescription& description) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Updating child description", description.name);
  auto& descriptions = streams().child_descriptions;
  const NodeListDescription* known = descriptions.find(description.name);
  if (!known || ListUpdateResponse::child_row(*known) == ListUpdateResponse::child_row(description)) return;
  descriptions.erase(description.name);
  descriptions[description.name] = description;
  if (streams_->list_stream_wrapper) send_changes({ListUpdateResponse::child_row(description)});
}

}  // namespace drovan
