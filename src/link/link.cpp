#include "link/link.h"

#include <chrono>
#include <stop_token>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/limits.h"
#include "core/logging.h"
#include "core/network_thread.h"
#include "core/peer_account.h"
#include "core/scope_guard.h"
#include "core/secrets.h"
#include "core/system.h"
#include "core/time_limits.h"
#include "link/link_actor.h"
#include "link/read_gate.h"
#include "link/request_sequencer.h"
#include "link/responder.h"
#include "link/statistics_actor.h"
#include "protocol/message_converter.h"

namespace drovan {
namespace {

using Clock = std::chrono::steady_clock;

// A network thread handles a frame up to this size itself: decoding it takes a few microseconds.
constexpr std::size_t max_brief_frame_bytes = 16 << 10;

}  // namespace

struct Link::Binding {
  Binding(std::shared_ptr<IWSConnection> connection, std::weak_ptr<LinkActor> actor,
          std::shared_ptr<IStatisticsActor> statistics, std::size_t budget, SendLedger& ledger, PeerAccount& account)
      : connection(std::move(connection)),
        actor(std::move(actor)),
        statistics(std::move(statistics)),
        gate(budget, ledger, account) {}

  const std::shared_ptr<IWSConnection> connection;
  std::weak_ptr<LinkActor> actor;
  std::shared_ptr<IStatisticsActor> statistics;
  std::stop_source ended;
  std::atomic<Clock::time_point> silent_since = Clock::now();
  ReadGate gate;
  std::atomic<std::uint64_t> frames_read = 0;
  // Guarded by the link's mutex; abandoned when the binding ends, since the watch waits for that mutex and holds the
  // link and the binding only weakly.
  TimedTask peer_watch;
};

Link::Link(ISystem& system, LinkType type, LinkNodePath link_path, DsId dsid, const Groups& permission_groups,
           Callback on_disconnect)
    : system_(system),
      time_limits_(system.get_configuration().time_limits),
      link_path_(std::move(link_path)),
      dsid_(std::move(dsid)),
      on_disconnect_(std::move(on_disconnect)),
      mailbox_(system.make_mailbox()),
      account_(system.peer_accounts().open(link_path_.get_base_path().to_string())),
      responder_(std::make_shared<Responder>(system, account_)),
      type_(type),
      groups_(std::make_shared<Groups>(permission_groups)) {
  SYLVAN_DEBUG(l1, "Link", "Constructs Link", link_path_);
}

Link::~Link() { SYLVAN_DEBUG(l1, "Link", "Destructs Link", link_path_); }

void Link::set_permission_groups(const Groups& groups) {
  const std::lock_guard lock(mutex_);
  groups_ = std::make_shared<Groups>(groups);
}

Link::BindingPtr Link::bound() const {
  const std::lock_guard lock(mutex_);
  return bound_;
}

bool Link::try_bind(const std::shared_ptr<IWSConnection>& connection, LinkType type, std::vector<char> first_bytes,
                    Done on_bound) {
  const auto binding = std::make_shared<Binding>(
      connection, system_.get_actor_as<LinkActor>(link_path_.get_path()),
      system_.get_actor_as<IStatisticsActor>(StatisticsActor::path()),
      static_cast<std::size_t>(system_.get_configuration().max_send_queue_bytes), system_.send_ledger(), *account_);
  const std::lock_guard lock(mutex_);
  if (bound_) return false;
  SYLVAN_DEBUG(l1, "Link", "on_connected", link_path_);
  if (!sheds_) {
    sheds_ = true;
    account_->set_shedder([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->mailbox_->post([self] { self->shed(); });
    });
  }
  type_ = type;
  if (mailbox_->post(
          std::bind_front(&Link::start, shared_from_this(), binding, std::move(first_bytes), std::move(on_bound)))) {
    bound_ = binding;
  }
  return true;
}

void Link::on_connected(const std::shared_ptr<IWSConnection>& connection, std::vector<char>&& first_bytes,
                        const std::error_code& error) {
  if (error) {
    SYLVAN_LOG(error, network_error::bind_connection_to_link_failed, error);
    return;
  }
  while (!try_bind(connection, link_type(), first_bytes, {})) on_disconnected(broker_error::link_disconnected);
}

// Reading starts only here, so that what the last connection's end has set off is ahead of any new request.
void Link::start(const BindingPtr& binding, const std::vector<char>& first_bytes, const Done& on_bound) {
  started_ = binding;
  peer_reads_value_ids_.store(binding->connection->peer_reads_value_ids(), std::memory_order_release);
  binding->connection->charge_to(account_);
  if (const auto actor = binding->actor.lock()) {
    actor->on_connected(empty_callback);
  } else {
    // The link has just been removed, and nobody could answer the peer.
    binding->connection->close();
  }
  SYLVAN_MAY_WAIT("A callback of a link's owner");
  notify(on_bound);
  binding->silent_since = Clock::now();
  watch_peer(binding);
  if (!first_bytes.empty()) handle_frame(binding, first_bytes, {});
  read(binding);
}

// One timer serves many frames: it only looks at the time of the last one when it expires.
//
// A peer that waits for us is not silent; but while nothing is read, neither its closing handshake nor the end of its
// socket would be seen, so the timer then asks the socket whether the peer has left.
void Link::watch_peer(const BindingPtr& binding) {
  const bool is_reading = binding->gate.is_reading();
  const auto silence = is_reading ? Clock::now() - binding->silent_since.load() : Clock::duration::zero();
  if (silence >= time_limits_.peer_timeout) {
    SYLVAN_LOG(info, broker_error::peer_timed_out, link_path_.get_base_path(), "nothing came from it");
    return binding->connection->cancel();
  }
  if (!is_reading) end_if_departed(binding, {});
  arm_peer_watch(binding, is_reading ? std::chrono::ceil<std::chrono::milliseconds>(time_limits_.peer_timeout - silence)
                                     : std::min(time_limits_.departure_look, time_limits_.peer_timeout));
}

// The handle replaced is that of the watch that runs now, or of one that has yet to run and is not needed any more.
void Link::arm_peer_watch(const BindingPtr& binding, std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  if (binding->ended.stop_requested()) return;
  binding->peer_watch.replace(
      system_.start_timed_task(delay, [weak_self = weak_from_this(), weak_binding = std::weak_ptr(binding)] {
        const auto self = weak_self.lock();
        const auto watched = weak_binding.lock();
        if (self && watched && !watched->ended.stop_requested()) self->watch_peer(watched);
      }));
}

void Link::disconnect() {
  SYLVAN_DEBUG(l1, "Link", "Disconnect", link_path_);
  if (const auto binding = bound()) binding->connection->close();
}

// The memory ceiling has said why, naming the peer and what its account held. A peer that is away leaves its
// subscriptions of paths that have no node, which only their records hold.
// A link that is away is shed once: what else its account holds waits for its peer, and is shed with its connection
// once it has one again.
void Link::shed() {
  if (started_.lock()) return cancel_connection();
  responder_->forget_unserved();
  const std::lock_guard lock(mutex_);
  if (bound_) return;
  sheds_ = false;
  account_->set_shedder({});
}

// The link ends at once: while its reading is parked and nothing is being written, no operation of the socket would
// fail to tell it.
void Link::cancel_connection() {
  if (const auto binding = started_.lock()) unbind(binding, network_error::websocket_read_failed);
}

void Link::on_disconnected(const std::error_code& error) {
  if (const auto binding = bound()) unbind(binding, error);
}

void Link::end_if_peer_left(std::function<void(bool is_free)> done) {
  if (const auto binding = bound()) {
    end_if_departed(binding, std::move(done));
  } else {
    notify(done, true);
  }
}

void Link::end_if_departed(const BindingPtr& binding, std::function<void(bool is_free)> done) {
  binding->connection->check_departure(
      [self = shared_from_this(), binding, done = std::move(done)](const std::error_code& departure) {
        if (departure) self->unbind(binding, departure);
        notify(done, self->bound() != binding);
      });
}

void Link::unbind(const BindingPtr& binding, const std::error_code& error) {
  // Last, or the read that this fails could get in first with its own error.
  const ScopeExit cut([&] { binding->connection->cancel(); });
  {
    const std::lock_guard lock(mutex_);
    if (bound_ != binding) return;
    SYLVAN_DEBUG(l1, "Link", "on_disconnected", link_path_);
    bound_.reset();
    binding->ended.request_stop();
    // A watch that runs now sees the end once it has the lock, and sets no other.
    binding->peer_watch.abandon();
    mailbox_->post([self = shared_from_this(), binding, error] { self->finish(*binding, error); });
  }
  // Requests that waited go on from here, outside the lock.
  binding->gate.end();
}

void Link::finish(const Binding& binding, const std::error_code& error) {
  started_.reset();
  responder_->on_disconnected();
  if (const auto actor = binding.actor.lock()) actor->on_disconnected(empty_callback);
  SYLVAN_MAY_WAIT("A callback of a link's owner");
  notify(on_disconnect_, error);
}

void Link::read(BindingPtr binding) {
  SYLVAN_DEBUG(l1, "Link", "read", link_path_);
  binding->silent_since.store(Clock::now(), std::memory_order_relaxed);
  const std::shared_ptr<IWSConnection> connection = binding->connection;
  connection->read(
      [self = shared_from_this(), binding = std::move(binding)](std::vector<char>&& frame, auto& error, std::size_t) {
        self->on_read(binding, std::move(frame), error);
      });
}

void Link::on_read(const BindingPtr& binding, std::vector<char> frame, const std::error_code& error) {
  SYLVAN_DEBUG(l1, "Link", "on_read", link_path_, error, ", ", frame.size());
  if (error) {
    SYLVAN_DEBUG(l1, "Link", "on_read failed", link_path_, error, error.message());
    return unbind(binding, error);
  }
  if (binding->ended.stop_requested()) return;

  binding->frames_read.fetch_add(1, std::memory_order_relaxed);
  const bool may_read_on = binding->gate.on_frame_read(frame.size());
  const bool is_brief = frames_are_brief_ && frame.size() <= max_brief_frame_bytes;
  auto delivery = [self = shared_from_this(), binding, frame = std::move(frame)] { self->deliver(binding, frame); };
  if (is_brief) {
    // What the frame sets off is written before the next read tries the socket, which is most often still empty.
    {
      const Mailbox::NetworkThreadCalls turns("a frame");
      mailbox_->post_nonblocking(std::move(delivery));
    }
  } else {
    mailbox_->post(std::move(delivery));
  }
  if (may_read_on) {
    read(binding);
  } else {
    arm_peer_watch(binding, time_limits_.departure_look);
  }
}

void Link::deliver(const BindingPtr& binding, const std::vector<char>& frame) {
  if (started_.lock() != binding) return;
  handle_frame(binding, frame,
               [self = shared_from_this(), binding, bytes = frame.size()] { self->finish_frame(binding, bytes); });
}

// A frame counts as waiting until its requests are done and every node that they went to has taken them, so that
// what a peer has in flight is bounded too: nothing of it piles up in node actors.
void Link::finish_frame(const BindingPtr& binding, std::size_t bytes) {
  if (binding->gate.on_frame_delivered(bytes)) read(binding);
}

// Decoding in the call that handles the frame, on whichever thread runs it, keeps a frame's values in one core's
// cache from their birth to their end.
void Link::handle_frame(const BindingPtr& binding, const std::vector<char>& frame, Done finished) {
  // Whatever happens to the frame, it is finished at the latest when this returns.
  ScopeExit finish([&] { notify(finished); });
  Message message = decode(*binding, {frame.data(), frame.size()});
  if (!accepts(message)) return;
  // From here on, the id is that of a message to acknowledge.
  if (message.requests.empty() && message.responses.empty()) message.msg = 0;
  dispatch_requests(binding, message, std::exchange(finished, {}));
  if (const auto actor = binding->actor.lock()) actor->on_message(message);
}

/// A frame that cannot be decoded counts as an empty message.
Message Link::decode(const Binding& binding, std::string_view frame) const {
  if (binding.statistics) binding.statistics->add_message_in(frame.size());
  if (will_debug_log(DebugLevel::l5)) {
    SYLVAN_DEBUG(l5, "Link", "converting to message", link_path_, secrets::dump_frame(frame));
  } else {
    SYLVAN_DEBUG(l1, "Link", "converting to message", link_path_, secrets::dump_frame(frame));
  }
  Message message;
  try {
    message = MessageConverter::to_message(binding.connection->get_format(), frame);
  } catch (const exception& failure) {
    SYLVAN_LOG_LIMITED(peer_records_, "undecodable frame", warning, failure.code(), link_path_, failure.detail());
  } catch (const std::exception& failure) {
    SYLVAN_LOG_LIMITED(peer_records_, "undecodable frame", warning, orn_error::internal_error, link_path_,
                       failure.what());
  }
  SYLVAN_DEBUG(l1, "Link", "requests in message", link_path_, message.requests.size());
  SYLVAN_DEBUG(l1, "Link", "responses in message", link_path_, message.responses.size());
  return message;
}

bool Link::accepts(const Message& message) const {
  if (!message.requests.empty() && !is_responder()) {
    SYLVAN_DEBUG(l1, "Link", "got request(s) - but is not a responder", link_path_);
    return false;
  }
  if (!message.responses.empty() && !is_requester()) {
    SYLVAN_DEBUG(l1, "Link", "got response(s) - but is not a requester", link_path_);
    return false;
  }
  return true;
}

void Link::dispatch_requests(const BindingPtr& binding, Message& message, Done finished) {
  if (message.requests.empty()) {
    notify(finished);
    return;
  }
  for (const auto& request : message.requests) {
    SYLVAN_DEBUG(l1, "Link", "handling request", link_path_, request->rid, ", ", request->method);
  }
  std::unique_lock lock(mutex_);
  auto groups = groups_;
  lock.unlock();
  std::make_shared<RequestSequencer>(responder_, link_path_, std::move(groups), std::exchange(message.requests, {}),
                                     binding->ended.get_token(), std::move(finished),
                                     std::shared_ptr<DispatchGate>(binding, &binding->gate), mailbox_)
      ->run();
}

std::size_t Link::write_message(const Message& message, IWSConnection::WriteCallback callback) {
  SYLVAN_DEBUG(l1, "Link", "write_message", link_path_);
  const auto binding = started_.lock();
  if (!binding) {
    SYLVAN_DEBUG(l1, "Link", "Connection is dead", link_path_);
    return 0;
  }
  std::string frame = MessageConverter::from_message(binding->connection->get_format(), message);
  const std::size_t bytes = frame.size();
  // The writer keeps every message below this, so it is never met but by a fault of ours.
  if (bytes > max_message_bytes) throw exception(broker_error::message_too_long, std::to_string(bytes));
  if (binding->statistics) binding->statistics->add_message_out(bytes);
  binding->connection->write(std::move(frame), [self = shared_from_this(), binding, callback = std::move(callback)](
                                                   const std::error_code& error, std::size_t written) mutable {
    // While reading is parked no read can fail, so a failed write is how a peer that has left is noticed.
    if (error && !binding->gate.is_reading()) self->unbind(binding, error);
    // After a large write the next message is most likely large too: encoding it is the workers' to spread over the
    // cores.
    if (!self->frames_are_brief_ || written > max_brief_frame_bytes) {
      notify(callback, error, written);
      return;
    }
    // The next message, if one waits, is written from here too, rather than by a worker that must be woken for it; but
    // only after the frames that this thread has read meanwhile, whose answers then go in the same message.
    boost::asio::post(binding->connection->get_io_context(), [callback = std::move(callback), error, written] {
      const Mailbox::NetworkThreadCalls turns("a write");
      notify(callback, error, written);
    });
  });
  return bytes;
}

// A frame that the connection has in hand completes its read at once, and the handler of that read is queued before
// this thread polls the socket again, though it may be queued behind the look that the frame before it has set off.
// So the frames in hand are handled when a look finds none read since the look before it. Where frames run on workers,
// their end is the mailbox's to see.
void Link::after_frames_in_hand(std::uint32_t frames, std::function<void()> step) {
  const auto binding = started_.lock();
  if (!binding || !frames_are_brief_) {
    mailbox_->post_nonblocking(std::move(step));
    return;
  }
  await_frames_handled(binding, binding->frames_read.load(std::memory_order_relaxed), frames, std::move(step), false);
}

void Link::await_frames_handled(const BindingPtr& binding, std::uint64_t read, std::uint32_t frames,
                                std::function<void()> step, bool looked) {
  boost::asio::post(binding->connection->get_io_context(), [self = shared_from_this(), binding, read, frames, looked,
                                                            step = std::move(step)]() mutable {
    const std::uint64_t now = binding->frames_read.load(std::memory_order_relaxed);
    const std::uint64_t more = now - read;
    if ((more != 0 || !looked) && more < frames && !binding->ended.stop_requested()) {
      return self->await_frames_handled(binding, now, frames - static_cast<std::uint32_t>(more), std::move(step), true);
    }
    const Mailbox::NetworkThreadCalls turns("frames in hand");
    self->mailbox_->post_nonblocking(std::move(step));
  });
}

TimedTask Link::start_timed_task(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto binding = started_.lock();
  if (!binding || !frames_are_brief_) return system_.start_timed_task(delay, std::move(task));
  return TimedTask::start(binding->connection->get_io_context(), delay, [task = std::move(task)] {
    const Mailbox::NetworkThreadCalls turns("a timer");
    task();
  });
}

std::size_t Link::requests_owed_bytes() const {
  const auto binding = started_.lock();
  return binding ? binding->gate.owed() : 0;
}

void Link::settle_request(std::uint32_t rid) {
  if (const auto binding = started_.lock()) binding->gate.on_answer(rid);
}

void Link::note_held(std::size_t bytes) {
  if (const auto binding = started_.lock()) binding->gate.note_held(bytes);
}

void Link::hold_requests(bool held) {
  SYLVAN_DEBUG(l2, "Link", held ? "hold reading" : "resume reading", link_path_);
  const auto binding = started_.lock();
  if (binding && binding->gate.hold(held)) read(binding);
}

}  // namespace drovan
