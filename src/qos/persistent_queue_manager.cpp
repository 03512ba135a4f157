/*
 * Delivers a node's values to persistent subscribers, so that each goes on from its last
 * acknowledged value even after a restart. A new value is written to the redo log, put in a short
 * window in memory and offered to every subscriber. Those that keep up are served from the window;
 * one that has fallen behind reads the log first, then joins the window. Acknowledgements move a
 * subscriber's committed position, are recorded in the log and make room for more sending. The log
 * also holds the subscriptions themselves, from which the constructor rebuilds the list.
 */
#include "qos/persistent_queue_manager.h"

#include <algorithm>

#include "core/error.h"
#include "core/logging.h"

namespace drovan {
namespace {

constexpr const char* component = "PersistentQueueManager";

}  // namespace

PersistentQueueManager::PersistentQueueManager(NodePath node_path, const RedoLogSettings& settings,
                                               const SimpleEncrypt& encrypt, std::shared_ptr<const Key> key,
                                               ISubscriptionActor& source)
    : node_path_(std::move(node_path)),
      source_(source),
      redo_log_(node_path_, settings, encrypt, std::move(key), true) {
  // The ids must be taken over before the loop, as restore() reads newest_id_ and may raise it.
  const IRedoLog::SubscriberInfo info = redo_log_.get_subscriber_info();
  last_sub_id_ = info.last_sub_id;
  newest_id_ = info.max_val_id;
  for (const IRedoLog::Subscriber& stored : info.subscribers) restore(stored);
}

PersistentQueueManager::~PersistentQueueManager() {
  // Ends that the log has not yet taken get a last attempt here; until they are recorded, the log
  // counts more subscribers than the list does.
  record_unsubscribes();
  check_invariant();
}

void PersistentQueueManager::restore(const IRedoLog::Subscriber& stored) {
  PersistentSubscriber subscriber{{.link = LinkNodePath(stored.link_path), .qos = QoS::persistent}, stored.sub_id};
  subscriber.start_after(stored.last_commit_id);
  subscriber.recorded_commit_id = stored.last_commit_id;
  // How far it was sent went with the process: as far as the log goes.
  subscriber.sent_before = newest_id_;
  // A subscriber may have joined after values that never reached the log.
  newest_id_ = std::max(newest_id_, stored.last_commit_id);
  // If the log holds two subscriptions for one link, the later in its list wins, and the end of
  // the other is recorded.
  if (PersistentSubscriber* superseded = subscribers_.find(subscriber.link)) erase(*superseded);
  subscribers_.add(std::move(subscriber));
}

void PersistentQueueManager::check_invariant() const {
  if (subscribers_.size() == redo_log_.get_subscriber_info().subscribers.size()) return;
  SYLVAN_LOG(error, redo_log_error::consistency_error,
             "Number of subscriptions differs in PersistentQueueManager and RedoLog");
}

bool PersistentQueueManager::add_subscriber(Subscriber request) {
  SYLVAN_DEBUG(l2, component, "Adding subscription", node_path_, request.link, node_path_, request.sid, request.qos);
  if (request.qos != QoS::persistent) throw exception(node_error::invalid_subscription);

  PersistentSubscriber* subscriber = subscribers_.find(request.link);
  const bool is_new = !subscriber;
  if (is_new) {
    // Starting one id back makes the newest value the first one sent: with newest_id_ 7 the
    // subscriber starts after 6 and gets 7. Without a kept value it waits for the next.
    subscriber = &insert(std::move(request), keeps_newest_ ? newest_id_ - 1 : newest_id_);
  } else {
    SYLVAN_DEBUG(l2, component, "Update subscription sid", node_path_, request.link, request.sid);
    subscriber->renew(request);
  }
  update_subscription(*subscriber);
  return is_new;
}

// Unlike add_subscriber(), this refuses a link that is already present, and the caller gives the
// acknowledged position instead of having it derived from the newest value.
void PersistentQueueManager::move_in(Subscriber request, std::uint64_t acknowledged) {
  SYLVAN_DEBUG(l2, component, "Adding subscription", node_path_, request.link, node_path_, request.sid, request.qos);
  if (request.qos != QoS::persistent || subscribers_.find(request.link)) {
    throw exception(node_error::invalid_subscription);
  }
  update_subscription(insert(std::move(request), acknowledged));
}

PersistentQueueManager::PersistentSubscriber& PersistentQueueManager::insert(Subscriber&& request,
                                                                             std::uint64_t acknowledged) {
  SYLVAN_DEBUG(l2, component, "Insert new subscription", node_path_, request.link, request.sid);
  // Ends still owed to the log go in first, and the subscription is refused if they cannot. The id
  // is used up only after a successful write, so a failed attempt leaves last_sub_id_ as it was.
  if (!record_unsubscribes() ||
      !redo_log_.write(RedoSubscribe(last_sub_id_ + 1, request.link.get_base_path(), acknowledged))) {
    throw exception(redo_log_.refusal(), "could not record the subscription");
  }
  // Keeps what was sent but not yet acknowledged from being sent again: with 9 sent and 6
  // acknowledged, last_sent_id stays 9 and sending goes on with 10.
  const std::uint64_t sent = std::max(request.last_sent_id, acknowledged);
  request.start_after(acknowledged);
  request.last_sent_id = sent;
  return subscribers_.add({std::move(request), ++last_sub_id_, acknowledged});
}

void PersistentQueueManager::remove_subscriber(const LinkNodePath& link) {
  SYLVAN_DEBUG(l2, component, "Removing subscription", node_path_, link);
  if (PersistentSubscriber* subscriber = subscribers_.find(link)) erase(*subscriber);
}

void PersistentQueueManager::erase(PersistentSubscriber& subscriber) {
  // The id is saved before the erase ends the subscriber's life, and stays queued until the log
  // takes it.
  ended_sub_ids_.push_back(subscriber.sub_id);
  subscribers_.erase(subscriber);
  record_unsubscribes();
}

bool PersistentQueueManager::reset_subscriber(const LinkNodePath& link) {
  SYLVAN_DEBUG(l2, component, "Reset subscriber", node_path_, link);
  PersistentSubscriber* subscriber = subscribers_.find(link);
  // A connected subscriber is left as it is. The subscription itself remains in either case, and
  // the result is false.
  if (subscriber && !subscriber->is_connected()) subscriber->park();
  return false;
}

void PersistentQueueManager::update_value(Value&& value, std::uint64_t source_id) {
  SYLVAN_DEBUG(l3, component, "Updating value", node_path_, value.val_id());
  // Recorded before the value is moved into the window. A failed write does not stop delivery,
  // since the window still has the value; a successful one is a good moment to retry the ends
  // still owed.
  if (record(RedoValue(value, RedoEntry::DataFormat::plain, source_id))) record_unsubscribes();
  newest_id_ = value.val_id();
  keeps_newest_ = true;
  if (window_.size() == window_size) window_.pop_front();
  window_.push_back(std::move(value));

  SYLVAN_DEBUG(l3, component, "Updating subscriptions", node_path_);
  // The window keeps its older values while a connected subscriber is still behind the newest;
  // otherwise it shrinks to the newest value, which a new subscriber may need.
  bool somebody_waits = false;
  for (PersistentSubscriber& subscriber : subscribers_) {
    update_subscription(subscriber);
    somebody_waits |= subscriber.channel && subscriber.last_sent_id < newest_id_;
  }
  while (!somebody_waits && window_.size() > 1) window_.pop_front();
}

void PersistentQueueManager::commit(const LinkNodePath& link, std::uint64_t val_id) {
  SYLVAN_DEBUG(l2, component, "Confirm max unique msg id", node_path_, link, val_id);
  PersistentSubscriber* subscriber = subscribers_.find(link);
  // Ignores repeated acknowledgements and ids that were not sent: with 5 committed and 9 sent, 6
  // to 9 are accepted, 5 and 10 are not.
  if (!subscriber || val_id <= subscriber->last_committed_id || val_id > subscriber->last_sent_id) return;
  subscriber->last_committed_id = val_id;
  record_commit(*subscriber);
  // The acknowledgement may have brought the subscriber back under max_unacknowledged, so reading
  // from the log can go on.
  update_subscription(*subscriber);
}

void PersistentQueueManager::hold(const LinkNodePath& link) {
  SYLVAN_DEBUG(l2, component, "Hold", node_path_, link);
  if (PersistentSubscriber* subscriber = subscribers_.find(link)) subscriber->on_hold = true;
}

void PersistentQueueManager::resume(const LinkNodePath& link, bool send) {
  SYLVAN_DEBUG(l2, component, "Resume", node_path_, link, send);
  if (PersistentSubscriber* subscriber = subscribers_.find(link)) {
    subscriber->on_hold = false;
    if (send) update_subscription(*subscriber);
  }
}

std::vector<LinkNodePath> PersistentQueueManager::get_subscriber_paths() const {
  SYLVAN_DEBUG(l2, component, "Get subscriber path", node_path_);
  return subscribers_.sorted_links();
}

// Turns an exception from the log into false, so that callers can carry on and try again later.
// insert() writes directly instead, because there a failure must reach the caller.
bool PersistentQueueManager::record(const RedoEntry& entry) {
  try {
    return redo_log_.write(entry);
  } catch (...) {
    handle_exception();
    return false;
  }
}

// Stops at the first entry that the log does not take and keeps it with the rest. True means that
// no end is owed any more.
bool PersistentQueueManager::record_unsubscribes() {
  while (!ended_sub_ids_.empty() && record(RedoUnsubscribe(ended_sub_ids_.back()))) ended_sub_ids_.pop_back();
  return ended_sub_ids_.empty();
}

void PersistentQueueManager::record_commit(PersistentSubscriber& subscriber) {
  // The log refuses a commit for a value that it failed to take.
  const std::uint64_t val_id = std::min(subscriber.last_committed_id, redo_log_.max_val_id());
  // With 12 acknowledged but only 10 in the log, 10 is recorded; the rest follows with a later
  // acknowledgement once the log has moved on.
  if (val_id > subscriber.recorded_commit_id && record(RedoCommit(subscriber.sub_id, val_id))) {
    subscriber.recorded_commit_id = val_id;
  }
}

void PersistentQueueManager::update_subscription(PersistentSubscriber& subscriber) {
  if (subscriber.last_sent_id >= newest_id_ || !subscriber.accepts_values(source_)) return;
  SYLVAN_DEBUG(l2, component, "Updating subscription", node_path_, subscriber.link, subscriber.sid,
               is_live(subscriber));
  try {
    // The window is sent only when nothing older remains in the log; sending it sooner would move
    // last_sent_id past values the subscriber has not had.
    if (is_live(subscriber) || process_redo_log(subscriber)) send_queue(subscriber, window_);
  } catch (...) {
    // The subscriber stays where it is, and its next value, acknowledgement or subscription tries again.
    handle_exception();
  }
}

/// Returns true when the log has nothing more for the subscriber that is older than the window.
bool PersistentQueueManager::process_redo_log(PersistentSubscriber& subscriber) {
  SYLVAN_DEBUG(l2, component, "Processing redo log", node_path_, subscriber.link, subscriber.sid);
  std::vector<Value> values;
  // Bounds what is sent from the log ahead of acknowledgements. The subtraction is unsigned and
  // relies on last_sent_id not being below last_committed_id, which commit() ensures by refusing
  // higher ids.
  while (subscriber.last_sent_id - subscriber.last_committed_id < max_unacknowledged &&
         subscriber.accepts_values(source_)) {
    SYLVAN_DEBUG(l2, component, "Fill queue", node_path_, subscriber.link, subscriber.sid);
    redo_log_.fetch(subscriber.sub_id, subscriber.last_sent_id + 1, window_size, values);
    // Values above before_window() are left to the window. A batch that is then short of
    // window_size means that the log has ended or has reached the window, so either way the window
    // comes next.
    std::erase_if(values, [this](const Value& value) { return value.val_id() > before_window(); });
    send_queue(subscriber, values);
    if (values.size() < window_size) return true;
  }
  return false;
}

template <class Values>
void PersistentQueueManager::send_queue(PersistentSubscriber& subscriber, const Values& values) {
  SYLVAN_DEBUG(l2, component, "Send queue", node_path_, subscriber.link, subscriber.sid);
  // Needs values in ascending order of id. With 5 sent last and 3 to 8 in hand, sending starts at
  // 6, so overlap between log and window causes no repeats.
  const auto first = std::ranges::upper_bound(values, subscriber.last_sent_id, {}, &Value::val_id);
  std::for_each(first, values.end(), [&](const Value& value) {
    SYLVAN_DEBUG(l4, component, "Sending unique msg id", node_path_, subscriber.link, value.val_id());
    subscriber.send(source_, value);
  });
}

}  // namespace drovan
