/*
 * Serves all subscribers from one ring of values, where each entry counts the subscribers that
 * still need it. A new value makes room, is appended, goes to those who accept values, and then
 * whatever nobody needs is trimmed from the front. Sending below QoS 2, acknowledging, shedding
 * and erasing all end in release, which lowers those counts and settles the charge to the link's
 * budget. Charges come from running marks: the difference between two marks is what the entries
 * between them hold. Releasing removes no entries, so the public methods that may release trim
 * afterwards.
 */
#include "qos/queue_manager.h"

#include <algorithm>

#include "core/configuration.h"
#include "core/error.h"
#include "core/logging.h"
#include "core/system.h"

namespace drovan {
namespace {

constexpr const char* component = "QueueManager";

/// A queue that has drained gives back its storage when that is for more entries than this.
constexpr std::size_t max_idle_capacity = 8;

// Counts the texts alone, unlike the marks, which also include the entry's own size. bytes_ has to
// rise and fall by this same figure.
std::size_t bytes_of(const QueuedValue& value) { return value.json().size() + value.timestamp().size(); }

}  // namespace

bool QueueManager::add_subscriber(Subscriber request) {
  SYLVAN_DEBUG(l2, component, "Adding subscription", source_.get_path(), request.link, source_.get_path(), request.sid,
               request.qos);
  if (request.qos == QoS::persistent) throw exception(node_error::invalid_subscription);

  // An ended connection is dealt with first. Below QoS 2 the old subscriber is erased and the link
  // counts as new; at QoS 2 it is parked and renewed below. The lookup therefore has to follow
  // this call.
  reset_subscriber(request.link);
  MemorySubscriber* subscriber = subscribers_.find(request.link);
  const bool is_new = !subscriber;
  if (is_new) {
    subscriber = &insert(std::move(request));
  } else {
    SYLVAN_DEBUG(l2, component, "Update subscription sid", source_.get_path(), request.link, request.sid);
    subscriber->renew(request);
    // A repeated subscription can raise the level but not lower it.
    subscriber->qos = std::max(subscriber->qos, request.qos);
  }
  upgrade_qos(subscriber->qos);
  update_subscription(*subscriber);
  trim();
  return is_new;
}

QueueManager::~QueueManager() {
  // The budget belongs to the link, not to this queue, so what was charged here has to be given
  // back.
  for (MemorySubscriber& subscriber : subscribers_) subscriber.budget->charge(-subscriber.charged);
}

QueueManager::MemorySubscriber& QueueManager::insert(Subscriber&& request) {
  // Held for every subscriber of every node.
  static_assert(sizeof(MemorySubscriber) <= 96);
  static_assert(sizeof(Entry) <= 80);
  SYLVAN_DEBUG(l2, component, "Insert new subscription", source_.get_path(), request.link, request.sid, request.qos);
  request.start_after(before_value_at_hand());
  auto budget = LinkQueueBudget::of(source_.system(), request.link);
  MemorySubscriber subscriber{std::move(request), std::move(budget), pushed_mark_};
  if (keeps_newest_) {
    // The value at hand gains one more subscriber that needs it, and the released mark is set to
    // where that entry begins. With end marks 100 and 250 it becomes 100, so settle charges 150.
    ++queue_.back().needed_by;
    subscriber.released_mark = queue_.size() > 1 ? queue_[queue_.size() - 2].end_mark : dropped_mark_;
  }
  MemorySubscriber& added = subscribers_.add(std::move(subscriber));
  settle(added);
  return added;
}

void QueueManager::upgrade_qos(QoS level) {
  SYLVAN_DEBUG(l2, component, "Upgrade qos", source_.get_path(), qos_, level);
  qos_ = std::max(qos_, level);
}

void QueueManager::remove_subscriber(const LinkNodePath& link) {
  SYLVAN_DEBUG(l2, component, "Removing subscription", source_.get_path(), link);
  if (MemorySubscriber* subscriber = subscribers_.find(link)) erase(*subscriber);
}

bool QueueManager::reset_subscriber(const LinkNodePath& link) {
  MemorySubscriber* subscriber = subscribers_.find(link);
  if (!subscriber || subscriber->is_connected()) return false;
  SYLVAN_DEBUG(l2, component, "Reset subscriber", source_.get_path(), link);
  if (subscriber->qos == QoS::durable) {
    subscriber->park();
    return false;
  }
  erase(*subscriber);
  return true;
}

void QueueManager::erase(MemorySubscriber& subscriber) {
  // Takes the subscriber out of the entry counts and brings its charge to zero, which has to
  // happen while its record still exists.
  release(subscriber, newest_id_);
  subscribers_.erase(subscriber);
  trim();
  SYLVAN_DEBUG(l2, component, "Reset subscriptions", source_.get_path());
  if (!subscribers_.empty()) return;
  SYLVAN_DEBUG(l2, component, "No subscriptions left, clearing queue", source_.get_path());
  qos_ = QoS::none;
  queue_.set_capacity(queue_.size());
}

void QueueManager::update_value(Value&& value) {
  SYLVAN_DEBUG(l3, component, "Updating value", source_.get_path(), value.val_id());
  const std::size_t bytes = bytes_of(value);
  make_room(bytes);
  newest_id_ = value.val_id();
  keeps_newest_ = true;
  pushed_mark_ += sizeof(Entry) + value.heap_bytes();
  // Ids rise, so each present subscriber's last_committed_id is below the new one and the count
  // starts at their number.
  queue_.push_back({std::move(value), static_cast<std::uint32_t>(subscribers_.size()), pushed_mark_});
  bytes_ += bytes;

  SYLVAN_DEBUG(l3, component, "Updating subscriptions", source_.get_path());
  for (MemorySubscriber& subscriber : subscribers_) {
    update_subscription(subscriber);
    // A subscriber whose charge did not grow here sheds nothing, even if its link is over budget.
    if (settle(subscriber) && subscriber.budget->is_exceeded()) shed(subscriber);
  }
  trim();
}

bool QueueManager::settle(MemorySubscriber& subscriber) {
  // Entries dropped while still needed no longer count, hence the larger of the two marks. With
  // 500 pushed, 200 dropped and 120 released, 300 is held; if 250 was charged before, 50 is added
  // and the result is true.
  const std::int64_t held =
      subscriber.last_committed_id < newest_id_
          ? static_cast<std::int64_t>(pushed_mark_ - std::max(subscriber.released_mark, dropped_mark_))
          : 0;
  const std::int64_t growth = held - subscriber.charged;
  if (growth == 0) return false;
  subscriber.budget->charge(growth);
  subscriber.charged = held;
  return growth > 0;
}

void QueueManager::shed(MemorySubscriber& subscriber) {
  subscriber.budget->report_drop();
  while (subscriber.budget->is_exceeded()) {
    // Each round gives up one value, and release settles the charge that the loop condition
    // depends on. A subscriber that needs 5, 6 and 7 can lose 5 and 6 but keeps 7, even if the
    // link stays over budget.
    const std::size_t oldest = position_after(subscriber.last_committed_id);
    if (oldest + 1 >= queue_.size()) return;
    const std::uint64_t val_id = queue_[oldest].value.val_id();
    // Moves past a value that has not been sent, so that it is not sent after being given up.
    subscriber.last_sent_id = std::max(subscriber.last_sent_id, val_id);
    release(subscriber, val_id);
  }
}

const QoSSettings& QueueManager::settings() const { return source_.system().get_configuration().qos_settings; }

void QueueManager::make_room(std::size_t incoming) {
  const std::uint64_t limit =
      std::min<std::uint64_t>(qos_ == QoS::none ? 1 : settings().default_queue_length, Ring<Entry>::max_capacity);
  const std::uint64_t max_bytes = settings().max_queue_bytes;
  // One drop is enough for one incoming value. A front that nobody needs is the kept present
  // value, which the new one replaces.
  if (!queue_.empty() && (queue_.front().needed_by == 0 || queue_.size() >= limit)) drop_oldest();
  while (max_bytes != 0 && !queue_.empty() && bytes_ + incoming > max_bytes) drop_oldest();
  if (queue_.full()) {
    // Doubles up to the limit but gains at least one slot: with a limit of 100, 8 becomes 16, 64
    // becomes 100, and an empty ring without storage gets 1.
    queue_.set_capacity(std::max<std::uint64_t>(queue_.size() + 1, std::min<std::uint64_t>(2 * queue_.size(), limit)));
  }
}

void QueueManager::drop_oldest() {
  bytes_ -= bytes_of(queue_.front().value);
  dropped_mark_ = queue_.front().end_mark;
  queue_.pop_front();
}

void QueueManager::forget_newest_value() {
  keeps_newest_ = false;
  trim();
}

void QueueManager::update_subscription(MemorySubscriber& subscriber) {
  if (queue_.empty() || subscriber.last_sent_id >= newest_id_) {
    SYLVAN_DEBUG(l3, component, "Sent all items, bailing out", source_.get_path(), subscriber.link, subscriber.sid,
                 queue_.empty() ? 0 : queue_.front().value.val_id(), queue_.size());
    return;
  }
  if (!subscriber.accepts_values(source_)) return;
  SYLVAN_DEBUG(l2, component, "Updating subscription", source_.get_path(), subscriber.link, subscriber.sid);
  for (std::size_t position = position_after(subscriber.last_sent_id); position < queue_.size(); ++position) {
    const Value& value = queue_[position].value;
    SYLVAN_DEBUG(l4, component, "Sending unique msg id", source_.get_path(), subscriber.link, value.val_id());
    subscriber.send(source_, value);
  }
  // Below QoS 2, sending takes the place of the acknowledgement.
  if (subscriber.qos != QoS::durable) release(subscriber, newest_id_);
}

void QueueManager::commit(const LinkNodePath& link, std::uint64_t val_id) {
  SYLVAN_DEBUG(l2, component, "Confirm max unique msg id", source_.get_path(), link, val_id);
  if (qos_ != QoS::durable) return;
  MemorySubscriber* subscriber = subscribers_.find(link);
  // Ignores a repeated or older id and one beyond what was sent. With 3 committed and 7 sent, an
  // id of 5 releases 4 and 5 and leaves 6 and 7 needed.
  if (!subscriber || val_id <= subscriber->last_committed_id || val_id > subscriber->last_sent_id) return;
  release(*subscriber, val_id);
  trim();
}

// The id must not be below last_committed_id: that would move the subscriber back, and a later
// release would count the same entries down twice.
void QueueManager::release(MemorySubscriber& subscriber, std::uint64_t val_id) {
  std::size_t position = position_after(subscriber.last_committed_id);
  for (; position < queue_.size() && queue_[position].value.val_id() <= val_id; ++position) {
    --queue_[position].needed_by;
  }
  subscriber.last_committed_id = val_id;
  subscriber.released_mark = position == 0 ? dropped_mark_ : queue_[position - 1].end_mark;
  settle(subscriber);
}

void QueueManager::trim() {
  // Whoever needs a value also needs the later ones, so the counts do not fall towards the back
  // and looking at the front is enough.
  const std::size_t kept = keeps_newest_ ? 1 : 0;
  while (queue_.size() > kept && queue_.front().needed_by == 0) drop_oldest();
  if (queue_.size() == kept && queue_.capacity() > max_idle_capacity) queue_.set_capacity(kept);
}

// Gives the index of the first entry above val_id, or the size if there is none. For ids 5 to 8
// and val_id 6 the guess is 4 - 2 = 2, the entry of 7. For ids 5, 6, 100 and val_id 5 the guess is
// 0, and the loop steps on to 1.
std::size_t QueueManager::position_after(std::uint64_t val_id) const {
  // Ids are consecutive, except where the numbering has jumped past a redo log; the guess is then too far in front.
  std::size_t position = queue_.size() - std::min<std::uint64_t>(queue_.size(), newest_id_ - val_id);
  while (position < queue_.size() && queue_[position].value.val_id() <= val_id) ++position;
  return position;
}

void QueueManager::hold(const LinkNodePath& link) {
  SYLVAN_DEBUG(l2, component, "Hold", source_.get_path(), link);
  if (MemorySubscriber* subscriber = subscribers_.find(link)) subscriber->on_hold = true;
}

void QueueManager::resume(const LinkNodePath& link, bool send) {
  SYLVAN_DEBUG(l2, component, "Resume", source_.get_path(), link, send);
  MemorySubscriber* subscriber = subscribers_.find(link);
  if (!subscriber) return;
  subscriber->on_hold = false;
  if (send) update_subscription(*subscriber);
  trim();
}

std::vector<LinkNodePath> QueueManager::get_subscriber_paths() const {
  SYLVAN_DEBUG(l2, component, "Get subscriber path", source_.get_path());
  return subscribers_.sorted_links();
}

std::uint64_t QueueManager::queue_length_for_subscriber(const LinkNodePath& link) const {
  const Subscriber* subscriber = subscribers_.find(link);
  // A difference of ids, so values dropped before they were acknowledged still count.
  return subscriber ? newest_id_ - subscriber->last_committed_id : 0;
}

std::uint64_t QueueManager::acknowledged(const LinkNodePath& link) const {
  const Subscriber* subscriber = subscribers_.find(link);
  if (!subscriber) return newest_id_;
  const std::size_t oldest = position_after(subscriber->last_committed_id);
  // Passes over dropped values: with 3 committed and 6 the oldest still held, the result is 5.
  return oldest < queue_.size() ? queue_[oldest].value.val_id() - 1 : newest_id_;
}

}  // namespace drovan
