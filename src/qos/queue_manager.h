#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qos/link_queue_budget.h"
#include "qos/queue_manager_interface.h"
#include "qos/ring.h"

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
///
/// What it holds for a subscriber counts in the budget of the subscriber's link (`LinkQueueBudget`); past that budget
/// the subscriber loses its oldest values here, down to the newest.
class QueueManager final : public IQueueManager {
 public:
  explicit QueueManager(ISubscriptionActor& source) : source_(source) {}
  ~QueueManager() override;
  QueueManager(const QueueManager&) = delete;
  QueueManager& operator=(const QueueManager&) = delete;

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
  /// The link's subscriber, if it has one.
  const Subscriber* find(const LinkNodePath& link) const { return subscribers_.find(link); }
  /// The id before the oldest value that the link's subscriber still needs here.
  std::uint64_t acknowledged(const LinkNodePath& link) const;
  /// The id before the oldest value that any subscriber still needs here; the newest id when none does.
  std::uint64_t needed_after() const {
    return queue_.empty() || queue_.front().needed_by == 0 ? newest_id_ : queue_.front().value.val_id() - 1;
  }
  /// The newest value id that it has seen.
  std::uint64_t newest_id() const { return newest_id_; }
  /// The node's numbering has gone on to `val_id` before this queue held a value, as after a restart: a subscriber that
  /// comes now is due only what follows.
  void continue_after(std::uint64_t val_id) {
    if (queue_.empty()) newest_id_ = std::max(newest_id_, val_id);
  }
  /// The id after which a new subscriber starts: it gets the node's present value, if there is one.
  std::uint64_t before_value_at_hand() const { return keeps_newest_ ? newest_id_ - 1 : newest_id_; }
  /// Calls `function` with each value held whose id is above `val_id`, oldest first.
  template <class Function>
  void for_each_value_after(std::uint64_t val_id, Function function) const {
    for (std::size_t position = position_after(val_id); position < queue_.size(); ++position) {
      function(queue_[position].value);
    }
  }

 private:
  struct Entry {
    // The count fills the end of the value, and an entry a size class of the allocator.
    [[no_unique_address]] Value value;
    /// How many subscribers have a `last_committed_id` below this value's id.
    std::uint32_t needed_by;
    /// `pushed_mark_` once the entry was appended: what it holds, itself included, is the step from the mark before.
    std::uint64_t end_mark;
  };

  /// Charged to its link's budget: what this queue holds for it between `released_mark` and the newest value.
  struct MemorySubscriber : Subscriber {
    LinkQueueBudget::Handle budget;
    /// The mark of the end of the last value that it has released.
    std::uint64_t released_mark = 0;
    std::int64_t charged = 0;
  };

  std::size_t position_after(std::uint64_t val_id) const;
  MemorySubscriber& insert(Subscriber&& request);
  void erase(MemorySubscriber& subscriber);
  void upgrade_qos(QoS level);
  void update_subscription(MemorySubscriber& subscriber);
  void release(MemorySubscriber& subscriber, std::uint64_t val_id);
  /// Brings the subscriber's charge up to date, and returns true if it grew.
  bool settle(MemorySubscriber& subscriber);
  /// Drops the subscriber's oldest values here until its link is within its budget or only the newest is left.
  void shed(MemorySubscriber& subscriber);
  void make_room(std::size_t incoming);
  void trim();
  void drop_oldest();

  const veltra::orn_sdk::QoSSettings& settings() const;

  ISubscriptionActor& source_;
  SubscriberTable<MemorySubscriber> subscribers_;
  Ring<Entry> queue_;
  /// The bytes of the values' texts in the queue.
  std::uint64_t bytes_ = 0;
  /// What the entries ever appended have held, and what those dropped from the front held: the difference is held now.
  std::uint64_t pushed_mark_ = 0;
  std::uint64_t dropped_mark_ = 0;
  std::uint64_t newest_id_ = 0;
  /// The highest level asked for since the queue last had no subscribers.
  QoS qos_ = QoS::none;
  /// The last entry is the node's present value, kept for the next new subscriber.
  bool keeps_newest_ = false;
};

}  // namespace drovan
