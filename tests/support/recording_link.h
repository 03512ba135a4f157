#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/system.h"
#include "core/value_channel.h"
#include "protocol/message.h"

namespace drovan::test {

/// A link actor without a connection: it records what it is asked to send, and the test plays the peer.
class RecordingLink final : public ILinkActor {
 public:
  struct ValueRow {
    std::uint32_t sid = 0;
    Variant value;
    std::string timestamp;
  };

  /// A request for the peer. Answer it by calling its handler in the link's mailbox (`run_in`).
  struct SentRequest {
    MethodType method;
    NodePath path;
    PermissionLevel permit = PermissionLevel::config;
    QoS qos = QoS::none;
    /// An invoke's parameters, or the value to set.
    Variant value;
    /// The stream of a list, an invoke or a close.
    std::shared_ptr<Stream> stream;
    ListHandler on_list;
    InvokeHandler on_invoke;
    UpdateHandler on_update;
    ReplyHandler on_reply;
  };

  /// Registers a connected link for the node at `link_node_path`.
  static std::shared_ptr<RecordingLink> add_to(ISystem& system, const NodePath& link_node_path);

  RecordingLink(ISystem& system, const NodePath& link_node_path);
  ~RecordingLink() override;

  // For the test's thread.

  /// Both return when every observer has dealt with the change.
  void connect();
  void disconnect();

  /// Each returns what has been sent since it was last called.
  std::vector<Response> take_responses();
  std::vector<SentRequest> take_requests();
  std::vector<ValueRow> take_values();

  /// These wait until at least `count` have been sent, and take them. They return fewer when patience runs out.
  std::vector<Response> await_responses(std::size_t count = 1);
  std::vector<SentRequest> await_requests(std::size_t count = 1);
  std::vector<ValueRow> await_values(std::size_t count = 1);

  /// Acknowledges the oldest `messages` of values taken from this connection. Each `take_values` is one message.
  void acknowledge(std::size_t messages = SIZE_MAX);

  std::size_t observer_count();

  const NodePath& get_path() const override { return link_path_.get_path(); }
  const LinkNodePath& get_link_path() const override { return link_path_; }
  std::shared_ptr<ValueChannel> value_channel() const override;
  bool peer_is_responder() const override { return true; }
  std::uint64_t connection() const override { return 0; }

  void send_message(Message&& message, Callback callback) override;
  /// Records the response, and has the registry at the stream's link forget the stream as a stream that ends itself.
  void send_closing_response(Message&& message, const std::shared_ptr<ForwardStream>& stream) override;
  void list_request(const NodePath& path, PermissionLevel permit, const std::shared_ptr<Stream>& stream,
                    ListHandler handler) override;
  void invoke_request(const NodePath& path, Variant params, PermissionLevel permit,
                      const std::shared_ptr<Stream>& stream, InvokeHandler handler) override;
  void subscribe_request(const NodePath& path, QoS qos, PermissionLevel permit, UpdateHandler on_update,
                         Callback callback) override;
  /// Recorded as one request for each path.
  void unsubscribe_request(const std::vector<NodePath>& paths, Callback callback) override;
  void set_request(const NodePath& path, Variant value, PermissionLevel permit, ReplyHandler handler) override;
  void remove_request(const NodePath& path, PermissionLevel permit, ReplyHandler handler) override;
  void close_stream(const std::shared_ptr<Stream>& stream, Callback callback) override;
  void add_connection_observer(const NodePath& key, ConnectionObserver observer) override;
  void add_subscription_observer(const NodePath& key, std::weak_ptr<ISubscriptionActor> observer) override;
  void remove_connection_observer(const NodePath& key) override;
  void on_ack(std::uint32_t) override {}
  void on_connected(Callback callback) override;
  void on_disconnected(Callback callback) override;

 private:
  bool is_connected() const { return !value_channel()->is_closed(); }
  void record(SentRequest request);
  void tell_observers(bool connected, Callback callback);
  void change_and_wait(void (ILinkActor::*change)(Callback));

  const LinkNodePath link_path_;
  std::map<std::string, ConnectionObserver> observers_;

  mutable std::mutex mutex_;  // guards what follows
  std::shared_ptr<ValueChannel> channel_;
  std::vector<Response> responses_;
  std::vector<SentRequest> requests_;
  std::deque<std::vector<ValueChannel::Receipt>> unacknowledged_;
};

}  // namespace drovan::test
