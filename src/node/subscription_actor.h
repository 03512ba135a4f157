#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/actor_interfaces.h"
#include "protocol/message.h"
#include "qos/queue_manager.h"

namespace drovan {

class PersistentQueueManager;

/// Numbers the values of one node and serves its subscribers: from memory up to QoS 2, through the redo log at QoS 3.
///
/// When its link disconnects, a subscriber below QoS 2 is dropped. The others are parked until the link subscribes
/// again, and then get everything after their last acknowledgement. A link has one subscriber per node, under the sid
/// and in the queue of its newest subscription: a lower level never lowers it, and QoS 3 moves it to the redo log.
class SubscriptionActor final : public ISubscriptionActor {
 public:
  /// A part of `owner`, which a `std::shared_ptr` must own already and which holds it until its own end. Restores the
  /// node's QoS 3 subscribers if it has a redo log.
  SubscriptionActor(NodeActorBase& owner, const NodePath& node_path);
  /// May run on any thread: the owner ends with the last link that holds a receipt of it.
  ~SubscriptionActor() override;

  /// The node's path, under which it observes its subscribers' links.
  const NodePath& get_path() const override { return node_path_; }
  /// Shares the ownership of its node's actor.
  std::shared_ptr<ISubscriptionActor> share() override { return shared(); }

  /// Completes before it returns, with an error if a QoS 3 subscription cannot be recorded or the actor is closed.
  /// A subscriber whose link is down is accepted, and disconnected in a later call.
  void add_subscription(const LinkNodePath& subscriber, std::uint32_t sid, QoS qos, Callback callback) override;
  /// Completes before it returns.
  void remove_subscription(const LinkNodePath& subscriber, Callback callback) override;
  void update_value(const Variant& value, std::chrono::system_clock::time_point time) override {
    update_value(value, time, 0);
  }
  /// For a value that came from a peer with its `source_id`, the id of its sequence there, which the redo log keeps.
  void update_value(const Variant& value, std::chrono::system_clock::time_point time, std::uint64_t source_id);
  /// The `source_id` of the newest value in the redo log; 0 without one.
  std::uint64_t newest_source_id() const;
  /// Takes the value that the node had before this actor started. When the node's log holds values, that value is
  /// the newest of them, which its subscribers have been sent: it is kept as the present value under that id, and
  /// neither logged nor sent again.
  void restore_value(const Variant& value, std::chrono::system_clock::time_point time);
  /// `receipt_id` is the id on a receipt from the link's `ValueChannel`.
  void commit(const LinkNodePath& subscriber, std::uint64_t receipt_id) override;
  /// Calls the owner's `on_subscriber_dropped` if this ends the link's last subscription here.
  void on_disconnected(const LinkNodePath& subscriber, Done done) override;
  void on_connected(const LinkNodePath& subscriber, Done done) override;
  void on_hold(const LinkNodePath& subscriber) override;
  void on_resume(const LinkNodePath& subscriber) override;

  /// Parked and restored subscribers count.
  bool has_subscribers() const;
  bool has_subscriber(const LinkNodePath& link) const;
  /// The links that subscribe at QoS 3.
  std::vector<LinkNodePath> persistent_subscribers() const;
  /// The subscriptions of the subscribers whose connection is up, each under its present sid and level.
  std::vector<Subscription> connected_subscriptions() const;

  /// The node has no present value any more: new subscribers wait for the next. Queued values are still delivered.
  void reset();

  /// For when the node goes: lets go of all subscribers and closes the redo log, whose subscriptions stay stored for
  /// the next actor of this node unless `ends_log` says that they end with the node. Later calls do nothing.
  void close(bool ends_log = false);

 private:
  template <class Operation>
  void for_each_queue(Operation operation);

  void open_persistent_queue();
  void close_unused_persistent_queue();
  void close_persistent_queue();
  std::error_code add_subscriber(Subscriber request);
  void take_into_log(std::uint64_t logged);
  void stop_observing(const LinkNodePath& link);
  std::shared_ptr<SubscriptionActor> shared() { return {owner_.shared_from_this(), this}; }

  NodeActorBase& owner_;
  const NodePath node_path_;
  std::uint64_t current_val_id_ = 0;
  /// Present while the node has QoS 3 subscribers. The destructor ends it first, since it may ask the queue in memory.
  struct DiskQueue;
  std::unique_ptr<DiskQueue> disk_;
  // The flag that follows fills the end of the queue.
  [[no_unique_address]] QueueManager queue_manager_;
  bool closed_ = false;
};

}  // namespace drovan
