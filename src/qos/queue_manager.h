#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/circular_buffer.hpp>

#include "qos/queue_manager_interface.h"

namespace veltra::orn_sdk {
struct QoSSettings;
}

namespace drovan {

/// The queue in memory, for QoS 0 to 2.
///
/// It holds the newest value and those that a subscriber still needs: at QoS 2 until they are acknowledged, below
/// that until they are sent. Beyond its length, which is 1 until a subscriber asks for QoS 1 or more, it drops the
/// oldest, and so it does beyond `max_queue_bytes` of values' texts (0: no bound), keeping at least the newest. Its
/// length and that bound are the QoS settings of the source's configuration, its node the source's path.
class QueueManager final : public IQueueManager {
 public:
  explicit QueueManager(ISubscriptionActor& source) : source_(source) {}

  bool add_subscriber(Subscriber request) override;
  void remove_subscriber(const LinkNodePath& link) override;
  void update_value(Value&& value) override;
  void forget_newest_value() override;
  void commit(const LinkNodePath& link, std::uint64_t val_id) override;
  void hold(const LinkNodePath& link) override;
  void resume(const LinkNodePath& link, bool send) override;
  bool reset_subscriber(const LinkNodePath& link) override;
  bool has_subscribers() const override { return !subscribers_.empty(); }
  bool has_subscriber(const LinkNodePath& link) const override { return subscribers_.find(link) != nullptr; }
  std::vector<LinkNodePath> get_subscriber_paths() const override;
  std::uint64_t queue_length_for_subscriber(const LinkNodePath& link) const override;
  /// The id of the last value sent to the link's subscriber; 0 without one.
  std::uint64_t last_sent_id(const LinkNodePath& link) const;
  /// The node's present value, if it has one.
  const Value* value_at_hand() const { return keeps_newest_ ? &queue_.back().value : nullptr; }

 private:
  struct Entry {
    Value value;
    /// How many subscribers have a `last_committed_id` below this value's id.
    std::uint32_t needed_by;
  };

  std::size_t position_after(std::uint64_t val_id) const;
  Subscriber& insert(Subscriber&& request);
  void erase(Subscriber& subscriber);
  void upgrade_qos(QoS level);
  void update_subscription(Subscriber& subscriber);
  void release(Subscriber& subscriber, std::uint64_t val_id);
  void make_room(std::size_t incoming);
  void trim();
  void drop_oldest();

  const veltra::orn_sdk::QoSSettings& settings() const;

  ISubscriptionActor& source_;
  SubscriberTable<Subscriber> subscribers_;
  boost::circular_buffer<Entry> queue_;
  /// The bytes of the values' texts in the queue.
  std::uint64_t bytes_ = 0;
  std::uint64_t newest_id_ = 0;
  /// The highest level asked for since the queue last had no subscribers.
  QoS qos_ = QoS::none;
  /// The last entry is the node's present value, kept for the next new subscriber.
  bool keeps_newest_ = false;
};

}  // namespace drovan
