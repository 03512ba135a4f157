#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/actor_interfaces.h"
#include "node/remote/node_permission_handler.h"
#include "protocol/dsid.h"

namespace drovan {

/// What the proxies of one link share: the way to the link, whether it is up, and its stored permission lists.
///
/// The proxies run in the mailbox of the link's actor, so its handlers and observers call them directly.
class RemoteLink : public std::enable_shared_from_this<RemoteLink> {
 public:
  /// The link's actor must be registered already. `permission_handler` may be empty.
  RemoteLink(ISystem& system, NodePath root_path, DsId dsid, std::shared_ptr<NodePermissionHandler> permission_handler);

  const NodePath& root_path() const { return root_path_; }
  const LinkNodePath& link_path() const { return link_path_; }
  const DsId& dsid() const { return dsid_; }
  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }
  /// Empty once the link's actor is gone.
  std::shared_ptr<ILinkActor> actor() const { return actor_.lock(); }
  /// The name that the link itself has for a node.
  NodePath remote_path(const NodePath& path) const { return path.rebase(root_path_); }

  bool is_disconnected() const { return !connected_; }
  void set_connected(bool connected);
  /// Whether the link, while connected, serves requests for its nodes.
  bool is_responder() const { return responder_; }
  void set_responder(bool responder) { responder_ = responder; }
  /// The list rows that say since when the link is down.
  Variant make_disconnected() const;

  /// Queues `request` for the link's actor. It is dropped if the present connection ends first, because the next one
  /// starts from the proxies' own records.
  template <class Request>
  void send(Request request) {
    if (!connected_) return;
    ++queued_;
    mailbox_->post([self = shared_from_this(), connection = connection_, request = std::move(request)]() mutable {
      --self->queued_;
      if (const auto actor = self->actor(); actor && connection == self->connection_) request(*actor);
    });
  }
  /// The same for a caller that no call of the link's actor encloses: the request goes at once, unless earlier ones
  /// are still queued, which it does not overtake.
  template <class Request>
  void send_at_once(Request request) {
    const auto actor = queued_ == 0 && connected_ ? this->actor() : nullptr;
    if (!actor) return send(std::move(request));
    request(*actor);
  }

  /// Asks the link to close the request of `stream`.
  void close_upstream(const std::shared_ptr<Stream>& stream) {
    send([stream](ILinkActor& link) { link.close_stream(stream, {}); });
  }

  /// The most children that the proxy of one node keeps.
  std::uint64_t max_children() const { return max_children_; }

  /// Rising numbers, by which lists and subscriptions are replayed in the order in which they were made.
  std::uint64_t next_ticket() { return ++last_ticket_; }

  /// The node's own list; an empty one when none is stored.
  PermissionList stored_permissions(const NodePath& path) const;
  bool has_stored_permissions() const { return !child_permissions_.empty(); }
  /// Without a handler nothing is kept. What the handler throws is logged and returned, and the old list stays.
  std::error_code add_or_update_child_permission(const NodePath& path, const PermissionList& list);

  /// An unchanging copy of `groups`, one for all that the proxies keep of the same groups: each subscriber keeps the
  /// groups it came with, and the links that subscribe have few kinds of them.
  std::shared_ptr<const Groups> share(const Groups& groups);

 private:
  const NodePath root_path_;
  const LinkNodePath link_path_;
  const DsId dsid_;
  const std::shared_ptr<NodePermissionHandler> permission_handler_;
  const std::uint64_t max_children_;
  std::weak_ptr<ILinkActor> actor_;
  std::shared_ptr<Mailbox> mailbox_;
  std::unordered_map<NodePath, PermissionList, NodePath::Hash> child_permissions_;

  bool connected_ = false;
  bool responder_ = true;
  std::uint64_t connection_ = 0;  // changes with every connect and disconnect
  std::uint64_t queued_ = 0;      // requests that `send` has queued and that have not run yet
  std::chrono::system_clock::time_point disconnected_since_ = std::chrono::system_clock::now();
  std::uint64_t last_ticket_ = 0;
  std::vector<std::weak_ptr<const Groups>> shared_groups_;
};

}  // namespace drovan
