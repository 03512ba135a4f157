#pragma once

#include <cstdint>
#include <vector>

#include "qos/queued_value.h"
#include "qos/subscriber.h"

namespace drovan {

/// The values of one node that its subscribers have yet to get or to acknowledge.
///
/// A queue belongs to one subscription actor, in whose name it sends, and is used only in that actor's mailbox.
/// An operation on a link that has no subscriber here does nothing.
class IQueueManager {
 public:
  using Subscriber = drovan::Subscriber;
  using Value = QueuedValue;

  virtual ~IQueueManager() = default;

  /// A new subscriber is sent the newest value, and the result is true. A known link goes on under its new sid with
  /// what it has not been sent or, on a new connection, not acknowledged.
  /// Throws `node_error::invalid_subscription` for a level that this queue does not serve.
  virtual bool add_subscriber(Subscriber request) = 0;
  virtual void remove_subscriber(const LinkNodePath& link) = 0;

  /// Each value has a higher id than the one before.
  virtual void update_value(Value&& value) = 0;
  /// Keeps the newest value from subscribers that come later. Those that it is due to still get it.
  virtual void forget_newest_value() = 0;

  /// The link has acknowledged the values up to `val_id`. An id that it has not been sent confirms nothing.
  virtual void commit(const LinkNodePath& link, std::uint64_t val_id) = 0;

  virtual void hold(const LinkNodePath& link) = 0;
  virtual void resume(const LinkNodePath& link, bool send) = 0;

  /// If the subscriber's connection has ended, parks it or, below QoS 2, removes it and returns true.
  virtual bool reset_subscriber(const LinkNodePath& link) = 0;

  virtual bool has_subscribers() const = 0;
  virtual bool has_subscriber(const LinkNodePath& link) const = 0;
  /// In ascending order.
  virtual std::vector<LinkNodePath> get_subscriber_paths() const = 0;
  /// How many values the link's subscriber is behind in a queue in memory.
  virtual std::uint64_t queue_length_for_subscriber(const LinkNodePath& link) const = 0;
};

}  // namespace drovan
