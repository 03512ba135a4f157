#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/actor_interfaces.h"

namespace drovan {

class ILink;

/// The actor of a link, in the link's mailbox. It stays registered from one connection to the next; when it is
/// destroyed, it closes the connection and ends everything as a disconnect does.
class LinkActor final : public ILinkActor {
 public:
  /// For a link with the responder role, this registers the link's stream registry.
  LinkActor(ISystem& system, std::shared_ptr<ILink> link);
  ~LinkActor() override;

  const NodePath& get_path() const override { return link_path_.get_path(); }
  const LinkNodePath& get_link_path() const override { return link_path_; }
  std::shared_ptr<ValueChannel> value_channel() const override;
  /// The roles of this side are the counterparts of the peer's.
  bool peer_is_responder() const override;
  std::uint64_t connection() const override { return connection_.load(std::memory_order_acquire); }

  void send_message(Message&& message, Callback callback) override;
  void send_closing_response(Message&& message, const std::shared_ptr<ForwardStream>& stream) override;

  void list_request(const NodePath& path, PermissionLevel permit, const std::shared_ptr<Stream>& stream,
                    ListHandler handler) override;
  void invoke_request(const NodePath& path, Variant params, PermissionLevel permit,
                      const std::shared_ptr<Stream>& stream, InvokeHandler handler) override;
  void subscribe_request(const NodePath& path, QoS qos, PermissionLevel permit, UpdateHandler on_update,
                         Callback callback) override;
  void unsubscribe_request(const std::vector<NodePath>& paths, Callback callback) override;
  void set_request(const NodePath& path, Variant value, PermissionLevel permit, ReplyHandler handler) override;
  void remove_request(const NodePath& path, PermissionLevel permit, ReplyHandler handler) override;
  void close_stream(const std::shared_ptr<Stream>& stream, Callback callback) override;

  void add_connection_observer(const NodePath& key, ConnectionObserver observer) override;
  void add_subscription_observer(const NodePath& key, std::weak_ptr<ISubscriptionActor> observer) override;
  void remove_connection_observer(const NodePath& key) override;

  void on_ack(std::uint32_t msg_id) override;
  void on_connected(Callback callback) override;
  void on_disconnected(Callback callback) override;

  /// From the link: takes the acknowledgement and the responses of a received message, and only then acknowledges its
  /// id, unless that is 0.
  void on_message(Message& message);

 private:
  /// What the end of a connection concerns. It is apart from the actor so that this can happen in the mailbox even
  /// when the actor is destroyed elsewhere.
  struct State;

  const std::shared_ptr<ILink> link_;
  const LinkNodePath link_path_;
  std::unique_ptr<State> state_;
  /// While not 0, the messages that come out of the mailbox were meant for a connection that has ended.
  unsigned ends_in_mailbox_ = 0;

  std::uint64_t connections_ = 0;
  std::atomic<std::uint64_t> connection_ = 0;

  mutable std::mutex channel_mutex_;
  std::shared_ptr<ValueChannel> channel_;
};

}  // namespace drovan
