#include "core/logging.h"
#include "node/list_update_response.h"
#include "node/node_actor.h"
#include "protocol/action_result_stream.h"
#include "protocol/list_stream.h"
#include "protocol/protocol_utils.h"

namespace drovan {
namespace {

void send_rows(ISystem& system, const LinkNodePath& requester, std::uint32_t rid, Variant rows) {
  protocol_utils::send_response(system, requester,
                                {.rid = rid, .stream = StreamStatus::open, .updates = std::move(rows)});
}

}  // namespace

void NodeActor::list(const Groups& groups, const LinkNodePath& requester, const NodePath& path, std::uint32_t rid,
                     PermissionLevel permit, Callback callback) {
  SYLVAN_DEBUG(l1, "NodeActor", "list on", get_path(), path, requester, rid);
  const Reply reply{*this, requester, rid, callback};
  if (!effective_permissions_.check_permission(groups, PermissionLevel::list, permit)) return reply.deny();
  if (!path.rebase(profiles_path()).empty()) {
    return send_rows(system(), requester, rid, Variant::array_of(Variant::array_of("$is", "node")));
  }
  if (!serves(path)) {
    SYLVAN_DEBUG(l1, "NodeActor", "invalid path for list", get_path(), path, requester, rid);
    return reply.close(orn_error::path_not_found);
  }
  SYLVAN_DEBUG(l3, "NodeActor", "valid path for list. Parent path is", path.get_parent_path());
  const auto stream = std::make_shared<ListStream>(system(), get_path(), rid, requester);
  if (!register_stream(stream, [this, stream] { update_list(*stream); })) return reply.close(orn_error::path_not_found);
  lists_[stream.get()] = stream;
  notify(callback, std::error_code());
}

/// Runs `then` in this actor's mailbox once the requester can close the stream. False if it has no registry.
bool NodeActor::register_stream(const std::shared_ptr<ForwardStream>& stream, Done then) {
  return system().call_actor(stream->get_link_path().get_stream_path(), &IStreamActor::add_stream, stream,
                             [self = shared_from(this), then = std::move(then)](const std::error_code&) mutable {
                               self->mailbox()->post([self, then = std::move(then)] { then(); });
                             });
}

void NodeActor::on_close_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) {
  SYLVAN_DEBUG(l2, "NodeActor", "Closing stream", stream->get_link_path(), stream->get_rid());
  if (!lists_.erase(stream.get())) invocations_.erase(stream.get());
  notify(callback, std::error_code());
}

void NodeActor::update_list(const ListStream& stream) {
  if (lists_.contains(&stream)) send_rows(system(), stream.get_link_path(), stream.get_rid(), list_rows());
}

void NodeActor::update_lists() {
  SYLVAN_DEBUG(l1, "NodeActor", "Update lists", get_path());
  if (!lists_.empty()) send_to_listers(list_rows());
}

void NodeActor::remove_lists(const std::string& name) { send_to_listers(ListUpdateResponse::remove_child(name)); }

Variant NodeActor::list_rows() const {
  auto rows = ListUpdateResponse::update_list(*node_, children_.values() | std::views::transform(&Child::description));
  SYLVAN_DEBUG(l1, "NodeActor", "update_list", get_path(), rows);
  return rows;
}

void NodeActor::send_to_listers(Variant rows) {
  const ListStream* last = nullptr;
  for (const auto& stream : lists_.values()) {
    if (last) send_rows(system(), last->get_link_path(), last->get_rid(), rows);
    last = stream.get();
  }
  if (last) send_rows(system(), last->get_link_path(), last->get_rid(), std::move(rows));
}

void NodeActor::close_streams() {
  for (const auto& [address, stream] : std::exchange(lists_, {})) stream->unregister();
  for (const auto& [address, stream] : std::exchange(invocations_, {})) stream->close(true);
}

}  // namespace drovan
