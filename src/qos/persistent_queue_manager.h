#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "qos/queue_manager_interface.h"
#include "qos/redo_log.h"

namespace drovan {

/// The queue on disk, for QoS 3: subscriptions, values and acknowledgements go to the node's redo log.
///
/// A subscriber that keeps up is served from memory. One that is behind reads the log, at the pace of its
/// acknowledgements. When the log fails, that is logged and values still reach those who keep up.
class PersistentQueueManager final : public IQueueManager {
 public:
  /// How many values are kept in memory for subscribers on hold, and how many are read from the log at a time.
  static constexpr std::size_t window_size = 128;
  /// A subscriber with this many unacknowledged values is sent no more from the log.
  static constexpr std::uint64_t max_unacknowledged = 4096;

  /// Restores the subscribers in the node's redo log, parked. Throws if the log cannot be opened.
  PersistentQueueManager(NodePath node_path, const RedoLogSettings& settings, const SimpleEncrypt& encrypt,
                         std::shared_ptr<const Key> key, ISubscriptionActor& source);
  ~PersistentQueueManager() override;

  /// The highest value id that this queue or its log knows. The node's numbering has to go on above it.
  std::uint64_t max_val_id() const { return newest_id_; }

  /// Also throws if a new subscription cannot be recorded, and then adds nobody. A new subscriber is not sent again
  /// the values up to its `last_sent_id` that are here.
  bool add_subscriber(Subscriber request) override;
  /// Adds a subscriber of a link that has none here, whose log goes on after `acknowledged`. Of the values that follow
  /// through `update_value`, it is sent those after its `last_sent_id`. Throws as `add_subscriber` does.
  void move_in(Subscriber request, std::uint64_t acknowledged);
  /// The log keeps the values above the id that `needed_after` returns, which another queue may move in here later.
  void keep_values_after(std::function<std::uint64_t()> needed_after) {
    redo_log_.set_retention(std::move(needed_after));
  }
  void remove_subscriber(const LinkNodePath& link) override;
  void update_value(Value&& value) override { update_value(std::move(value), 0); }
  /// `source_id` goes into the log with the value: see `newest_source_id`.
  void update_value(Value&& value, std::uint64_t source_id);
  /// Where the newest value stored stands in the sequence of the peer that sent it, as `update_value` was told.
  std::uint64_t newest_source_id() const { return redo_log_.newest_source_id(); }
  void forget_newest_value() override { keeps_newest_ = false; }
  void commit(const LinkNodePath& link, std::uint64_t val_id) override;
  void hold(const LinkNodePath& link) override;
  void resume(const LinkNodePath& link, bool send) override;
  bool reset_subscriber(const LinkNodePath& link) override;
  bool has_subscribers() const override { return !subscribers_.empty(); }
  bool has_subscriber(const LinkNodePath& link) const override { return subscribers_.find(link) != nullptr; }
  const Subscriber* find(const LinkNodePath& link) const { return subscribers_.find(link); }
  std::vector<LinkNodePath> get_subscriber_paths() const override;
  std::uint64_t queue_length_for_subscriber(const LinkNodePath&) const override { return 0; }

 private:
  struct PersistentSubscriber : Subscriber {
    std::uint64_t sub_id = 0;
    /// The log's idea of `last_committed_id`, which lags after a failed write.
    std::uint64_t recorded_commit_id = 0;
  };

  void restore(const IRedoLog::Subscriber& stored);
  PersistentSubscriber& insert(Subscriber&& request, std::uint64_t acknowledged);
  void erase(PersistentSubscriber& subscriber);
  bool record(const RedoEntry& entry);
  bool record_unsubscribes();
  void record_commit(PersistentSubscriber& subscriber);

  bool is_live(const PersistentSubscriber& subscriber) const { return subscriber.last_sent_id >= before_window(); }
  std::uint64_t before_window() const { return window_.empty() ? newest_id_ : window_.front().val_id() - 1; }
  void update_subscription(PersistentSubscriber& subscriber);
  bool process_redo_log(PersistentSubscriber& subscriber);
  template <class Values>
  void send_queue(PersistentSubscriber& subscriber, const Values& values);
  void check_invariant() const;

  NodePath node_path_;
  ISubscriptionActor& source_;
  RedoLog redo_log_;
  SubscriberTable<PersistentSubscriber> subscribers_;
  /// The newest values, whether or not the log has taken them.
  std::deque<Value> window_;
  /// Subscriptions that have ended but are still active in the log.
  std::vector<std::uint64_t> ended_sub_ids_;
  std::uint64_t last_sub_id_ = 0;
  std::uint64_t newest_id_ = 0;
  /// The last of `window_` is the node's present value, due to the next new subscriber.
  bool keeps_newest_ = false;
};

}  // namespace drovan
