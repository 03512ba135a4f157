#include "node/subscription_actor.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/logging.h"
#include "core/system.h"
#include "qos/persistent_queue_manager.h"
#include "qos/redo_folder_index.h"

namespace drovan {
namespace {

// There is one for every subscribed node, local or of a link.
static_assert(sizeof(SubscriptionActor) <= 184);
static_assert(sizeof(Subscriber) <= 72);
static_assert(sizeof(QueuedValue) <= 64);

constexpr const char* component = "SubscriptionActor";

/// Logs the exception in flight and returns what the subscriber is to hear: the system's reason if it carries one.
std::error_code cause_of_failure() {
  std::error_code error = handle_exception();
  try {
    throw;
  } catch (const std::exception& failure) {
    try {
      std::rethrow_if_nested(failure);
    } catch (const std::system_error& cause) {
      error = cause.code();
    } catch (...) {
    }
  } catch (...) {
  }
  // The code for invalid data is 0 and would read as success.
  return error ? error : redo_log_error::consistency_error;
}

}  // namespace

/// Held with the mailbox on workers: its appends may wait for the disk, which no network thread does.
struct SubscriptionActor::DiskQueue {
  Mailbox::WorkerOnly workers;
  PersistentQueueManager queue;
};

SubscriptionActor::SubscriptionActor(NodeActorBase& owner, const NodePath& node_path)
    : ISubscriptionActor(owner.system(), owner.mailbox()), owner_(owner), node_path_(node_path), queue_manager_(*this) {
  if (!RedoFolderIndex::of(system())->may_have_log(node_path_)) return;
  notify([this] { open_persistent_queue(); });
  close_unused_persistent_queue();
}

SubscriptionActor::~SubscriptionActor() { disk_.reset(); }

template <class Operation>
void SubscriptionActor::for_each_queue(Operation operation) {
  if (disk_) operation(disk_->queue);
  operation(queue_manager_);
}

void SubscriptionActor::open_persistent_queue() {
  const ImmutableConfiguration& configuration = system().get_configuration();
  disk_.reset(
      new DiskQueue{mailbox()->keep_on_workers(),
                    PersistentQueueManager(node_path_, configuration.redo_log_settings,
                                           SimpleEncrypt(system().get_random_source()), configuration.key, *this)});
  current_val_id_ = std::max(current_val_id_, disk_->queue.max_val_id());
  // Otherwise a subscriber in memory would start before the log's values, and move up into them.
  queue_manager_.continue_after(current_val_id_);
  // A subscriber in memory may move up and then needs from the log what it has not acknowledged.
  disk_->queue.keep_values_after([this] { return queue_manager_.needed_after(); });
  RedoFolderIndex::of(system())->add(node_path_);
}

void SubscriptionActor::close_unused_persistent_queue() {
  if (disk_ && !disk_->queue.has_subscribers()) close_persistent_queue();
}

void SubscriptionActor::close_persistent_queue() { disk_.reset(); }

void SubscriptionActor::add_subscription(const LinkNodePath& subscriber, std::uint32_t sid, QoS qos,
                                         Callback callback) {
  SYLVAN_DEBUG(l2, component, "Adding subscription", SubscriptionAddress{node_path_}, subscriber, sid, qos);
  const auto link = system().get_actor_as<ILinkActor>(subscriber.get_path());
  const Subscriber request{subscriber, link ? link->value_channel() : nullptr, sid, qos};
  const std::error_code error = add_subscriber(request);
  if (!error && link) {
    const auto self = shared();
    // If the connection has ended by the time the observer is in place, its notice has been missed.
    link->mailbox()->post([link, self, channel = request.channel] {
      link->add_subscription_observer(self->node_path_, self);
      if (channel->is_closed()) post_call(self, &SubscriptionActor::on_disconnected, link->get_link_path(), Done());
    });
  } else if (!error) {
    post_call(shared(), &SubscriptionActor::on_disconnected, subscriber, Done());
  }
  notify(callback, error);
}

// A link subscribes a node once, in the queue of the highest level that it has asked for, under its newest sid.
std::error_code SubscriptionActor::add_subscriber(Subscriber request) {
  if (closed_) return orn_error::path_not_found;
  const bool persistent = disk_ && disk_->queue.has_subscriber(request.link);
  if (request.qos != QoS::persistent && !persistent) {
    queue_manager_.add_subscriber(std::move(request));
    return {};
  }
  const LinkNodePath link = request.link;
  request.qos = QoS::persistent;
  try {
    if (!disk_) open_persistent_queue();
    const std::uint64_t logged = disk_->queue.max_val_id();
    if (persistent) {
      disk_->queue.add_subscriber(std::move(request));
    } else if (const Subscriber* moving = queue_manager_.find(link)) {
      // Moving up, it goes on from the oldest value that it has not acknowledged, and what the memory queue has sent
      // it on this connection is not sent again.
      request.last_sent_id = moving->channel == request.channel ? moving->last_sent_id : 0;
      request.sent_before = std::max(moving->sent_before, moving->last_sent_id);
      disk_->queue.move_in(std::move(request), queue_manager_.acknowledged(link));
    } else if (const std::uint64_t newest = queue_manager_.newest_id(); newest > logged) {
      // A log that opens now has yet to take the values in memory, which are not for a newcomer, nor for the next.
      request.last_sent_id = newest;
      disk_->queue.move_in(std::move(request), newest);
      take_into_log(logged);
      disk_->queue.forget_newest_value();
      return {};
    } else {
      disk_->queue.add_subscriber(std::move(request));
    }
    take_into_log(logged);
  } catch (...) {
    const std::error_code error = cause_of_failure();
    close_unused_persistent_queue();
    return error;
  }
  queue_manager_.remove_subscriber(link);
  return {};
}

// What a subscriber moves up with has to be on disk: the log takes what memory holds and it lacks. From then on, the
// log takes every value, and keeps those that memory still holds for somebody.
void SubscriptionActor::take_into_log(std::uint64_t logged) {
  queue_manager_.for_each_value_after(
      logged, [this](const QueuedValue& value) { disk_->queue.update_value(QueuedValue(value)); });
}

void SubscriptionActor::remove_subscription(const LinkNodePath& subscriber, Callback callback) {
  SYLVAN_DEBUG(l2, component, "Removing subscription", SubscriptionAddress{node_path_}, subscriber);
  if (has_subscriber(subscriber)) {
    stop_observing(subscriber);
    for_each_queue([&](auto& queue) { queue.remove_subscriber(subscriber); });
    close_unused_persistent_queue();
  }
  notify(callback, std::error_code());
}

void SubscriptionActor::stop_observing(const LinkNodePath& link) {
  system().call_actor(link.get_path(), &ILinkActor::remove_connection_observer, node_path_);
}

void SubscriptionActor::update_value(const Variant& value, std::chrono::system_clock::time_point time,
                                     std::uint64_t source_id) {
  if (closed_) return;
  QueuedValue queued(++current_val_id_, value, time);
  SYLVAN_DEBUG(l3, component, "Updating value", SubscriptionAddress{node_path_}, current_val_id_);
  if (disk_) disk_->queue.update_value(QueuedValue(queued), source_id);
  queue_manager_.update_value(std::move(queued));
}

void SubscriptionActor::restore_value(const Variant& value, std::chrono::system_clock::time_point time) {
  if (!disk_ || current_val_id_ == 0) return update_value(value, time);
  SYLVAN_DEBUG(l3, component, "Restoring value", SubscriptionAddress{node_path_}, current_val_id_);
  queue_manager_.update_value(QueuedValue(current_val_id_, value, time));
}

void SubscriptionActor::commit(const LinkNodePath& subscriber, std::uint64_t receipt_id) {
  const std::uint64_t val_id = receipt_id & ~persistent_receipt_flag;
  SYLVAN_DEBUG(l2, component, "Confirm max unique msg id", SubscriptionAddress{node_path_}, subscriber, val_id);
  if (val_id == receipt_id && (!disk_ || queue_manager_.has_subscriber(subscriber))) {
    queue_manager_.commit(subscriber, val_id);
  } else if (disk_) {
    // What a subscriber was sent from memory before it moved up is in its log too.
    disk_->queue.commit(subscriber, val_id);
  }
}

void SubscriptionActor::on_disconnected(const LinkNodePath& subscriber, Done done) {
  SYLVAN_DEBUG(l2, component, "On disconnected", SubscriptionAddress{node_path_}, subscriber);
  bool dropped = false;
  for_each_queue([&](auto& queue) { dropped |= queue.reset_subscriber(subscriber); });
  if (dropped && !has_subscriber(subscriber)) {
    stop_observing(subscriber);
    notify([&] { owner_.on_subscriber_dropped(node_path_, subscriber); });
  }
  notify(done);
}

void SubscriptionActor::on_connected(const LinkNodePath& subscriber, Done done) {
  // Nothing is sent yet: a sid means nothing on the new connection until the link subscribes again.
  SYLVAN_DEBUG(l2, component, "On connected", SubscriptionAddress{node_path_}, subscriber);
  notify(done);
}

void SubscriptionActor::on_hold(const LinkNodePath& subscriber) {
  SYLVAN_DEBUG(l2, component, "On hold", SubscriptionAddress{node_path_}, subscriber);
  for_each_queue([&](auto& queue) { queue.hold(subscriber); });
}

void SubscriptionActor::on_resume(const LinkNodePath& subscriber) {
  SYLVAN_DEBUG(l2, component, "On resume", SubscriptionAddress{node_path_}, subscriber);
  for_each_queue([&](auto& queue) { queue.resume(subscriber, true); });
}

bool SubscriptionActor::has_subscribers() const { return queue_manager_.has_subscribers() || disk_; }

bool SubscriptionActor::has_subscriber(const LinkNodePath& link) const {
  return queue_manager_.has_subscriber(link) || (disk_ && disk_->queue.has_subscriber(link));
}

std::vector<LinkNodePath> SubscriptionActor::persistent_subscribers() const {
  return disk_ ? disk_->queue.get_subscriber_paths() : std::vector<LinkNodePath>();
}

std::uint64_t SubscriptionActor::newest_source_id() const { return disk_ ? disk_->queue.newest_source_id() : 0; }

std::vector<Subscription> SubscriptionActor::connected_subscriptions() const {
  std::vector<Subscription> connected;
  const auto collect = [&](const auto& queue) {
    for (const LinkNodePath& link : queue.get_subscriber_paths()) {
      const Subscriber* subscriber = queue.find(link);
      if (subscriber && subscriber->is_connected())
        connected.push_back({node_path_, link, subscriber->sid, subscriber->qos});
    }
  };
  if (disk_) collect(disk_->queue);
  collect(queue_manager_);
  return connected;
}

void SubscriptionActor::reset() {
  for_each_queue([](auto& queue) { queue.forget_newest_value(); });
}

void SubscriptionActor::close(bool ends_log) {
  closed_ = true;
  for_each_queue([this](auto& queue) {
    for (const LinkNodePath& link : queue.get_subscriber_paths()) stop_observing(link);
  });
  if (disk_ && ends_log) {
    for (const LinkNodePath& link : disk_->queue.get_subscriber_paths()) disk_->queue.remove_subscriber(link);
  }
  close_persistent_queue();
  for (const LinkNodePath& link : queue_manager_.get_subscriber_paths()) queue_manager_.remove_subscriber(link);
  queue_manager_.forget_newest_value();
}

}  // namespace drovan
