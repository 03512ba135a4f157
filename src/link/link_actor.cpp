/*
 * Turns the events of a link into work on its current connection. `on_connected` starts a writer,
 * hands it to the requester, then tells the streams and the observers; a disconnect goes through
 * writer, requester, streams and observers in that order. Incoming messages bring acks to the
 * writer and responses to the requester; outgoing ones reach the writer through `send_message`, or
 * directly from the requester. They share one `State` without a lock, so this has to run in the
 * link's mailbox. The value channel has a mutex and the connection number is atomic, for readers
 * elsewhere.
 */
#include "link/link_actor.h"

#include <algorithm>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/logging.h"
#include "core/spare_capacity.h"
#include "core/system.h"
#include "link/link.h"
#include "link/link_writer.h"
#include "link/requester.h"
#include "link/responder.h"
#include "link/stream_actor.h"

namespace drovan {

// Kept apart from the actor because the destructor moves it into the mailbox, where it outlives
// the actor. Nothing in it may therefore refer back to the actor, and it has its own copy of the
// path.
struct LinkActor::State {
  explicit State(const LinkNodePath& link) : link(link), requester(link) {}

  void disconnect(Callback callback) {
    // The member is already null when `close` runs, so whatever looks at `writer` from then on
    // finds the link disconnected.
    if (writer) std::exchange(writer, nullptr)->close();
    requester.on_disconnected();
    if (streams) streams->set_connected(false);
    tell_observers(false, std::move(callback));
  }

  /// One of the two kinds: a subscription actor, or else a function.
  struct Observer {
    std::weak_ptr<ISubscriptionActor> subscription;
    // Null for a subscription actor; this alone decides the kind.
    std::unique_ptr<ConnectionObserver> function;
    std::uint64_t ticket = 0;  // the order of registration
  };

  /// A subscription actor takes a slot of 32 bytes: a link may observe one for each node that it subscribes.
  struct SubscriptionObserver {
    std::weak_ptr<ISubscriptionActor> subscription;
    std::uint64_t ticket;
  };
  struct FunctionObserver {
    ConnectionObserver function;
    std::uint64_t ticket;
  };

  // Replaces any observer under the same key, of either kind. A new observer is told at once only
  // when the link is down; while connected it hears nothing until the next change.
  void add_observer(const NodePath& key, Observer observer) {
    observer.ticket = ++tickets;
    // `emplace` would leave an existing entry as it is, and the old observer may be in the other
    // map.
    remove_observer(key);
    if (observer.function) {
      function_observers.emplace(key, FunctionObserver{*observer.function, observer.ticket});
    } else {
      subscription_observers.emplace(key, SubscriptionObserver{observer.subscription, observer.ticket});
    }
    if (!writer) tell(observer, false, [] {});
  }

  // A key is in at most one of the maps, so the second is searched only if the first had nothing.
  void remove_observer(const NodePath& key) {
    if (subscription_observers.erase(key) == 0) function_observers.erase(key);
  }

  void tell(const Observer& observer, bool connected, Done done) const {
    if (observer.function) {
      notify(*observer.function, link, connected, std::move(done));
    } else {
      tell_connection(observer.subscription, link, connected, std::move(done));
    }
  }

  /// An observer is told from a copy, since it may add or remove others, itself among them.
  void tell_observers(bool connected, Callback callback) const {
    const std::size_t count = subscription_observers.size() + function_observers.size();
    // The count has to match the calls of `tell` below, as each is handed `done` once and
    // `callback` waits for them all.
    const Countdown done(count, [callback = std::move(callback)] { notify(callback, std::error_code()); });
    std::vector<Observer> current;
    current.reserve(count);
    for (const auto& [key, observer] : subscription_observers) {
      current.push_back({.subscription = observer.subscription, .ticket = observer.ticket});
    }
    for (const auto& [key, observer] : function_observers) {
      current.push_back(
          {.function = std::make_unique<ConnectionObserver>(observer.function), .ticket = observer.ticket});
    }
    // The maps iterate in no useful order; the tickets restore that of registration. If A takes
    // ticket 1, B 2, and A registers again with 3, B is told before A.
    std::ranges::sort(current, {}, &Observer::ticket);
    for (const Observer& observer : current) tell(observer, connected, done);
  }

  const LinkNodePath link;
  Requester requester;
  std::shared_ptr<LinkWriter> writer;  // only while connected
  // Null unless the link was a responder when the actor was made.
  std::shared_ptr<StreamActor> streams;
  boost::unordered_flat_map<NodePath, SubscriptionObserver, NodePath::Hash> subscription_observers;
  boost::unordered_flat_map<NodePath, FunctionObserver, NodePath::Hash> function_observers;
  std::uint64_t tickets = 0;
};

LinkActor::LinkActor(ISystem& system, std::shared_ptr<ILink> link)
    : ILinkActor(system, link->mailbox()),
      link_(std::move(link)),
      link_path_(link_->get_link_path()),
      state_(std::make_unique<State>(link_path_)),
      channel_(std::make_shared<ValueChannel>(link_path_, Done())) {
  // Until the first connection `value_channel` returns this closed channel, never null.
  channel_->close();
  if (link_->is_responder()) {
    state_->streams = StreamActor::install(system, link_path_, mailbox(),
                                           link_->responder() ? link_->responder()->streams() : nullptr);
  }
}

LinkActor::~LinkActor() {
  channel_->close();
  if (state_->streams) state_->streams->uninstall();
  if (system().is_stopped()) {
    // The link may outlive the System, but its connection must not.
    link_->on_disconnected(broker_error::link_disconnected);
  } else if (state_->writer) {
    link_->disconnect();
    // The observers are still told of the end, in the mailbox as usual; the task owns the state
    // until then.
    mailbox()->post([state = std::move(state_)] { state->disconnect(empty_callback); });
  }
}

// Returns a shared copy under the lock, since `on_connected` may replace the channel meanwhile.
std::shared_ptr<ValueChannel> LinkActor::value_channel() const {
  const std::lock_guard lock(channel_mutex_);
  return channel_;
}

bool LinkActor::peer_is_responder() const { return link_->is_requester(); }

// A message that is dropped gets no callback, and success means only that the writer has taken it.
// A message marked with connection 1 is dropped once connection 2 is up, while one marked 0 goes
// out on whichever is current.
void LinkActor::send_message(Message&& message, Callback callback) {
  SYLVAN_DEBUG(l1, "LinkActor", "send_message", link_path_);
  if (!state_->writer || ends_in_mailbox_ != 0) return;
  if (message.connection != 0 && message.connection != connection()) return;
  state_->writer->send_message(std::move(message));
  notify(callback, std::error_code());
}

void LinkActor::send_closing_response(Message&& message, const std::shared_ptr<ForwardStream>& stream) {
  if (state_->streams) state_->streams->forget(stream);
  send_message(std::move(message), {});
}

// This and the requests below need no check for a writer: the requester lives as long as the state
// and is itself told of each connect and disconnect.
void LinkActor::list_request(const NodePath& path, PermissionLevel permit, const std::shared_ptr<Stream>& stream,
                             ListHandler handler) {
  state_->requester.list(path, permit, stream, std::move(handler));
}

void LinkActor::invoke_request(const NodePath& path, Variant params, PermissionLevel permit,
                               const std::shared_ptr<Stream>& stream, InvokeHandler handler) {
  state_->requester.invoke(path, std::move(params), permit, stream, std::move(handler));
}

void LinkActor::subscribe_request(const NodePath& path, QoS qos, PermissionLevel permit, UpdateHandler on_update,
                                  Callback callback) {
  state_->requester.subscribe(path, qos, permit, std::move(on_update), std::move(callback));
}

void LinkActor::unsubscribe_request(const std::vector<NodePath>& paths, Callback callback) {
  state_->requester.unsubscribe(paths, std::move(callback));
}

void LinkActor::set_request(const NodePath& path, Variant value, PermissionLevel permit, ReplyHandler handler) {
  state_->requester.set(path, std::move(value), permit, std::move(handler));
}

void LinkActor::remove_request(const NodePath& path, PermissionLevel permit, ReplyHandler handler) {
  state_->requester.remove(path, permit, std::move(handler));
}

void LinkActor::close_stream(const std::shared_ptr<Stream>& stream, Callback callback) {
  state_->requester.close(stream, callback);
}

void LinkActor::add_connection_observer(const NodePath& key, ConnectionObserver observer) {
  SYLVAN_DEBUG(l4, "LinkActor", "Add connection observer", link_path_);
  state_->add_observer(key, {.function = std::make_unique<ConnectionObserver>(std::move(observer))});
}

void LinkActor::add_subscription_observer(const NodePath& key, std::weak_ptr<ISubscriptionActor> observer) {
  SYLVAN_DEBUG(l4, "LinkActor", "Add subscription observer", link_path_);
  state_->add_observer(key, {.subscription = std::move(observer)});
}

void LinkActor::remove_connection_observer(const NodePath& key) {
  SYLVAN_DEBUG(l4, "LinkActor", "Remove connection observer", link_path_);
  state_->remove_observer(key);
  // Erasing leaves a flat map's capacity as it was. `remove_observer` does not shrink it, because
  // `add_observer` calls that just before inserting again.
  release_spare_capacity(state_->subscription_observers);
  release_spare_capacity(state_->function_observers);
}

void LinkActor::on_message(Message& message) {
  const ValueChannel::Burst burst;
  if (message.ack != 0) on_ack(message.ack);
  for (Response& response : message.responses) {
    SYLVAN_DEBUG(l1, "Link", "handling response", link_path_, response.rid, response.error, response.columns);
    state_->requester.handle_response(std::move(response));
  }
  // The writer may be gone, since a refusal's answer posted by `on_connected` can arrive here
  // after the disconnect.
  if (message.msg == 0 || !state_->writer) return;
  SYLVAN_DEBUG(l3, "Link", "send ack", link_path_, message.msg);
  // The responses were moved from one by one, but the vector keeps its size, so this still tells
  // whether there were any.
  state_->writer->acknowledge(message.msg, !message.responses.empty());
}

void LinkActor::on_ack(std::uint32_t msg_id) {
  if (state_->writer) state_->writer->on_ack(msg_id);
}

void LinkActor::on_connected(Callback callback) {
  SYLVAN_DEBUG(l1, "LinkActor", "on_connected", link_path_);
  // Observers thus hear of the old connection's end before the new one's start.
  if (state_->writer) state_->disconnect(empty_callback);
  // The writer keeps these functions and the actor's state keeps the writer, so a strong reference
  // to the actor here would be a cycle. Answers and stream closings are posted, so neither runs
  // inside the writer's own call.
  LinkWriter::Refusals refusals{
      .stream_path = [streams =
                          state_->streams](std::uint32_t rid) { return streams ? streams->path_of(rid) : NodePath(); },
      .answer =
          [self = weak_from(this)](Response&& response) {
            const auto actor = self.lock();
            if (!actor) return;
            actor->mailbox()->post(
                [actor, message = Message(std::move(response))]() mutable { actor->on_message(message); });
          },
      .end_stream =
          [streams = state_->streams](std::uint32_t rid) {
            if (streams) streams->mailbox()->post([streams, rid] { streams->close_stream(rid, empty_callback); });
          }};
  state_->writer = LinkWriter::start(system(), link_, std::move(refusals));
  // Numbers start at 1, as 0 stands for no connection: a first connection is 1, its end stores 0,
  // and the next is 2.
  connection_.store(++connections_, std::memory_order_release);
  {
    const std::lock_guard lock(channel_mutex_);
    channel_ = state_->writer->value_channel();
  }
  // The requester sends straight to this connection's writer, bypassing the checks in
  // `send_message`. Its delayed steps return to the mailbox before touching it, and a pending one
  // does not keep the actor alive.
  state_->requester.on_connected(
      std::bind_front(&LinkWriter::send_message, state_->writer),
      [&system = system(), self = weak_from(this)](std::chrono::milliseconds delay,
                                                   std::function<void(Requester&)> step) {
        system.schedule_timed_task(delay, [self, step = std::move(step)]() mutable {
          const auto actor = self.lock();
          if (!actor) return;
          actor->mailbox()->post([actor, step = std::move(step)] { step(actor->state_->requester); });
        });
      });
  if (state_->streams) state_->streams->set_connected(true);
  state_->tell_observers(true, std::move(callback));
}

void LinkActor::on_disconnected(Callback callback) {
  SYLVAN_DEBUG(l1, "LinkActor", "on_disconnected", link_path_);
  connection_.store(0, std::memory_order_release);
  state_->disconnect(std::move(callback));
  // The next connection may be waiting in the mailbox, ahead of the last words of the streams just closed.
  ++ends_in_mailbox_;
  mailbox()->post([self = shared_from(this)] { --self->ends_in_mailbox_; });
}

}  // namespace drovan
