/*
 * Walks a stored image from its root down and asks each entry's parent actor to create the node,
 * so children are requested only after their parent's creation has succeeded. Replies are posted
 * to the owner's mailbox, where a count of outstanding requests tells when the walk is over.
 * Entries that had to be left out are collected on the way and cut from the image just before the
 * end handler runs.
 */
#include "node/tree_restore.h"

#include "core/logging.h"
#include "node/node_actor.h"

namespace drovan {

void TreeRestore::start() {
  request_children("/", *tree_.find_node("/"));
  // An empty root, or one whose children were all skipped, brings no reply, so the end has to be
  // tested here as well.
  end_if_complete();
}

void TreeRestore::request_children(const NodePath& path, const JsonNode& object) {
  SYLVAN_DEBUG(l3, "SerializerActor", "deserialize context");
  for (const auto& member : object.members()) {
    if (!member.child) continue;
    SYLVAN_DEBUG(l3, "SerializerActor", "adding to deserialize", path / member.name);
    request({path, member.name, member.child.get()});
  }
}

void TreeRestore::request(Entry entry) {
  SYLVAN_DEBUG(l3, "SerializerActor", "deserialize", entry.parent / entry.name);
  auto builder = reader_.read(entry.parent, entry.name, *entry.object);
  if (!builder) return skip(entry, orn_error::invalid_name_characters);
  const auto parent = owner_->system().get_actor_as<NodeActor>(entry.parent);
  if (!parent) return skip(entry, orn_error::path_not_found);
  ++requested_;
  post_call(parent, &NodeActor::add_nodes, std::move(*builder),
            [self = shared_from_this(), entry = std::move(entry)](const auto& created, const std::error_code& error) {
              for (const auto& path : created) self->callbacks_.match_path(path, error);
              // The count and the lists have no lock; posting the reply keeps them to the owner's
              // mailbox.
              self->owner_->mailbox()->post([self, entry, error] { self->on_created(entry, error); });
            });
}

void TreeRestore::on_created(const Entry& entry, const std::error_code& error) {
  --requested_;
  const bool parent_is_gone = error == orn_error::path_not_found && !owner_->system().get_actor(entry.parent);
  if (!error) {
    // A node that was there already counts as restored.
    request_children(entry.parent / entry.name, *entry.object);
  } else if (parent_is_gone || error == orn_error::invalid_name_characters) {
    skip(entry, error);
  } else if (!first_error_) {
    // Such an entry stays in the image, and its descendants are not requested.
    first_error_ = error;
  }
  end_if_complete();
}

void TreeRestore::skip(const Entry& entry, const std::error_code& reason) {
  SYLVAN_LOG(error, reason, entry.parent, entry.name);
  // Removal has to wait, since `request_children` may still be looping over the parent's members.
  skipped_.push_back(entry);
}

void TreeRestore::end_if_complete() {
  if (requested_ != 0) return;
  SYLVAN_DEBUG(l3, "SerializerActor", "deserialize ready");
  for (const auto& entry : skipped_) tree_.find_node(entry.parent)->remove_member(entry.name);
  on_end_(first_error_, !skipped_.empty() || reader_.skipped_a_member());
}

}  // namespace drovan
