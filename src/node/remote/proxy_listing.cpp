#include "node/remote/proxy_listing.h"

#include "core/logging.h"
#include "node/list_response.h"
#include "node/list_update_response.h"
#include "node/node.h"
#include "node/remote/remote_link.h"
#include "protocol/message.h"
#include "protocol/protocol_utils.h"

namespace drovan {

std::shared_ptr<ListStream> ProxyListing::add(RemoteLink& link, const std::shared_ptr<ListStream>& stream,
                                              Credentials credentials) {
  if (listers_.empty()) ticket_ = link.next_ticket();
  Lister& lister = listers_[{stream->get_link_path(), stream->get_rid()}];
  return std::exchange(lister, {stream, std::move(credentials)}).stream;
}

void ProxyListing::join(const NodeActorBase& owner, const Node& node, const std::shared_ptr<ListStream>& stream,
                        const std::shared_ptr<ListStream>& replaced) {
  wrapper_->add_stream(stream);
  if (replaced) wrapper_->remove_stream(replaced);
  update(owner, *stream, cached_rows(node));
  listers_.at({stream->get_link_path(), stream->get_rid()}).complete = answered_;
}

void ProxyListing::open(const std::shared_ptr<ListStreamWrapper>& wrapper) {
  for (const auto& [key, lister] : listers_) wrapper->add_stream(lister.stream);
  wrapper_ = wrapper;
  // The link names all its children again, but not those that it removed while nobody was listing.
  child_descriptions_ = {};
  answered_ = false;
  for (auto& [key, lister] : listers_) lister.complete = false;
}

void ProxyListing::close_upstream(RemoteLink& link) {
  if (const auto wrapper = std::exchange(wrapper_, {})) link.close_upstream(wrapper);
}

bool ProxyListing::drop(const NodeActorBase& owner, RemoteLink& link, const ForwardStream& stream) {
  const auto entry = listers_.find({stream.get_link_path(), stream.get_rid()});
  if (entry == listers_.end() || entry->second.stream.get() != &stream) return false;
  SYLVAN_DEBUG(l2, "RemoteNodeActor", "Remove child list", link.root_path(), link.remote_path(owner.get_path()),
               stream.get_link_path(), stream.get_rid());
  if (wrapper_ && wrapper_->remove_stream(entry->second.stream)) close_upstream(link);
  listers_.erase(entry);
  return true;
}

void ProxyListing::end(ISystem& system, const Response& last) {
  wrapper_.reset();
  for (const auto& [key, lister] : std::exchange(listers_, {})) {
    Response response = last;
    response.rid = lister.stream->get_rid();
    protocol_utils::send_response(system, lister.stream->get_link_path(), std::move(response));
    lister.stream->unregister();
  }
}

void ProxyListing::update(const NodeActorBase& owner, const ListStream& stream, Variant rows) const {
  SYLVAN_DEBUG(l3, "RemoteChildNodeActor", "Update list", owner.get_path(), without_secrets(rows),
               stream.get_link_path());
  protocol_utils::send_response(owner.system(), stream.get_link_path(),
                                {.rid = stream.get_rid(), .stream = StreamStatus::open, .updates = std::move(rows)});
}

void ProxyListing::update_all(const NodeActorBase& owner, const Variant& rows) const {
  for (const auto& [key, lister] : listers_) update(owner, *lister.stream, rows);
}

// Whoever has the complete list is sent only what changed: a lister's cost is linear in what the link sends.
void ProxyListing::send_changes(const NodeActorBase& owner, const Node& node, Variant::ArrayType&& changes) {
  if (changes.empty()) return;
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Update lists", owner.get_path(), changes.size(), listers_.size());
  Variant complete;
  const Variant delta(std::move(changes));
  for (auto& [key, lister] : listers_) {
    if (lister.complete) {
      update(owner, *lister.stream, delta);
      continue;
    }
    if (complete.is_null()) complete = cached_rows(node);
    update(owner, *lister.stream, complete);
    lister.complete = answered_;
  }
}

Variant ProxyListing::cached_rows(const Node& node) const {
  return ListUpdateResponse::update_list(node, child_descriptions_.values());
}

void ProxyListing::describe_child(NodeListDescription description, Variant::ArrayType& changes) {
  if (description.name.find("_@") != std::string::npos) return;  // never listed
  const NodeListDescription* known = child_descriptions_.find(description.name);
  Variant row = ListUpdateResponse::child_row(description);
  if (!known || ListUpdateResponse::child_row(*known) != row) changes.push_back(std::move(row));
  child_descriptions_[description.name] = std::move(description);
}

void ProxyListing::update_child(const NodeActorBase& owner, const Node& node, const NodeListDescription& description) {
  const NodeListDescription* known = child_descriptions_.find(description.name);
  if (!known || ListUpdateResponse::child_row(*known) == ListUpdateResponse::child_row(description)) return;
  child_descriptions_.erase(description.name);
  child_descriptions_[description.name] = description;
  if (wrapper_) send_changes(owner, node, {ListUpdateResponse::child_row(description)});
}

}  // namespace drovan
