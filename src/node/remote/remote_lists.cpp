#include "core/logging.h"
#include "core/system.h"
#include "node/list_response.h"
#include "node/remote/remote_child_node_actor.h"
#include "node/remote/remote_link.h"
#include "protocol/list_stream.h"
#include "protocol/message.h"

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
  ProxyListing& listing = details().listing;
  const PermissionLevel permit = credentials.permit;
  const auto replaced = listing.add(*link_, stream, std::move(credentials));

  if (link_->is_disconnected()) {
    if (!parent_) listing.update(*this, *stream, link_->make_disconnected());
    notify(caller.callback, broker_error::link_disconnected);
    return;
  }
  if (listing.is_open()) {
    SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Sending previous list result");
    listing.join(*this, node(), stream, replaced);
  } else {
    SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "First lister, sending list request to remote peer");
    do_list(permit);
  }
  notify(caller.callback, std::error_code());
}

void RemoteChildNodeActor::do_list(PermissionLevel permit) {
  const NodePath remote_path = link_->remote_path(path_);
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Do list", path_, remote_path);
  const auto wrapper = std::make_shared<ListStreamWrapper>(system(), path_);
  details_->listing.open(wrapper);

  auto on_response = [weak = weak_from(this), wrapper](veltra::orn_sdk::ListResponse&& response,
                                                       const std::error_code& error) {
    const auto self = weak.lock();
    if (self && self->details_ && self->details_->listing.is_open_with(wrapper))
      self->process_list_response(std::move(response), error);
  };
  link_->send([=](ILinkActor& link) { link.list_request(remote_path, permit, wrapper, on_response); });
}

void RemoteChildNodeActor::replay_list() {
  if (!details_ || details_->listing.is_open()) return;
  ProxyListing& listing = details_->listing;
  listing.drop_refused([this](const Credentials& credentials, const ListStream& stream) {
    return !admit(credentials, PermissionLevel::list, {stream.get_link_path(), stream.get_rid()});
  });
  if (listing.has_listers()) do_list(listing.first_permit());
}

void RemoteChildNodeActor::update_lists(const Variant& rows) {
  if (!details_) return;
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Update lists", path_, without_secrets(rows),
               details_->listing.lister_count() + details_->invokes.open_count());
  details_->listing.update_all(*this, rows);
}

Variant RemoteChildNodeActor::cached_rows() { return details().listing.cached_rows(node()); }

void RemoteChildNodeActor::report_description(const NodeListDescription& description) {
  parent_->update_child_description(description);
}

void RemoteChildNodeActor::update_child_description(const NodeListDescription& description) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Updating child description", description.name);
  details().listing.update_child(*this, node(), description);
}

}  // namespace drovan
