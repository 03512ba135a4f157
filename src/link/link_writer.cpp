#include "link/link_writer.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "core/logging.h"
#include "core/peer_account.h"
#include "core/record_limit.h"
#include "core/system.h"
#include "core/time_limits.h"
#include "link/link.h"

namespace drovan {
namespace {

constexpr const char* component = "LinkWriter";

}  // namespace

LinkWriter::LinkWriter(ISystem& system, std::shared_ptr<ILink> link, Refusals refusals)
    : system_(system),
      time_limits_(system.get_configuration().time_limits),
      link_(std::move(link)),
      link_path_(link_->get_link_path()),
      max_send_queue_length_(system.get_configuration().max_send_queue_length),
      refusals_(std::move(refusals)),
      acks_(max_send_queue_length_, time_limits_.ack_delay),
      holding_(static_cast<std::size_t>(system.get_configuration().max_send_queue_bytes), system.send_ledger(),
               time_limits_.slow_consumer),
      liveness_(time_limits_.idle_before_ping, time_limits_.peer_timeout) {}

std::shared_ptr<LinkWriter> LinkWriter::start(ISystem& system, std::shared_ptr<ILink> link, Refusals refusals) {
  auto writer = std::make_shared<LinkWriter>(system, std::move(link), std::move(refusals));
  writer->channel_ = std::make_shared<ValueChannel>(
      writer->link_path_,
      [weak = std::weak_ptr(writer)] {
        if (const auto self = weak.lock()) self->resume_sending();
      },
      writer->holding_.budget(), writer->link_->peer_reads_value_ids());
  writer->start_ping_timer();
  return writer;
}

void LinkWriter::close() {
  SYLVAN_DEBUG(l5, component, "stop ping timer", link_path_);
  // Both hold the writer weakly, and the mailbox may run this on a network thread: nothing here waits for them.
  ping_timer_.abandon();
  ack_timer_.abandon();
  channel_->close();
  queue_ = {};
  window_ = SendWindow();
  holding_.close();
  link_->account().set(PeerAccount::Holding::sending, 0);
}

// An answer counts as held before its request is settled, so that no request passes the gate between the two.
void LinkWriter::send_message(Message&& message) {
  boost::container::small_vector<std::uint32_t, 4> answered;
  for (const Response& response : message.responses) answered.push_back(response.rid);
  if (!message.requests.empty() || !message.responses.empty()) {
    // The answer to an unsubscribe must not overtake the values before it: the peer forgets their sid then.
    collect_values();
    queue_.add(std::move(message));
  } else {
    liveness_.ask_ping();
  }
  if (!answered.empty()) {
    link_->note_held(held_unwritten(write_is_pending_));
    for (const std::uint32_t rid : answered) link_->settle_request(rid);
  }
  SYLVAN_DEBUG(l1, component, "send_message queue size is", queue_.size(), link_path_, run_ != Run::none);
  update_holds();
  resume_sending();
}

void LinkWriter::acknowledge(std::uint32_t msg, bool has_responses) {
  acks_.acknowledge(msg, has_responses);
  resume_sending();
}

// The step is posted, not run, so that whatever else is ready by then goes into the same message. It only encodes and
// starts a write, so a network thread may run it.
void LinkWriter::resume_sending() {
  Run run = run_;
  while (run == Run::none || run == Run::under_way) {
    if (!run_.compare_exchange_weak(run, run == Run::none ? Run::posted : Run::under_way_and_more_waits)) continue;
    if (run == Run::none) link_->mailbox()->post_nonblocking([self = shared_from_this()] { self->do_write_message(); });
    return;
  }
}

void LinkWriter::end_run() {
  if (run_.exchange(Run::none) == Run::under_way_and_more_waits) resume_sending();
}

void LinkWriter::do_write_message() {
  if (channel_->is_closed()) {
    SYLVAN_DEBUG(l1, component, "Not connected", link_path_);
    return;
  }
  run_ = Run::under_way;
  MessageAggregateUpperLimit::Aggregate next = next_message();
  if (next.message.msg == 0) {
    SYLVAN_DEBUG(l1, component, window_is_full_ ? "Too many acks pending" : "No pending messages", link_path_);
    update_holds();
    return end_run();
  }
  SYLVAN_DEBUG(l1, component, "do_write_message", link_path_);
  liveness_.on_sent(Clock::now());
  if (!next.message.requests.empty()) acks_.on_requests_sent(liveness_.last_send_time());
  write_is_pending_ = true;
  try {
    const std::size_t bytes =
        link_->write_message(next.message, std::bind_front(&LinkWriter::on_written, shared_from_this()));
    if (bytes == 0) {
      SYLVAN_DEBUG(l1, component, "Link is disconnected - purge queue", link_path_);
      system_.call_actor(link_path_.get_path(), &ILinkActor::on_disconnected, empty_callback);
      return;
    }
    written_bytes_ = bytes;
    written_owed_bytes_ = std::min(bytes, next.response_bytes);
    await_ack(std::move(next), bytes);
  } catch (...) {
    handle_exception();
    link_->cancel_connection();
    return;
  }
  update_holds();
  if (has_writable()) resume_sending();
}

void LinkWriter::collect_values() {
  for (;;) {
    auto values = channel_->take();
    if (!values) return;
    queue_.add(std::move(*values));
  }
}

/// Its id is 0 if there is nothing to write.
MessageAggregateUpperLimit::Aggregate LinkWriter::next_message() {
  if (!window_is_full_) collect_values();
  const bool has_payload = has_writable();
  const bool is_ping = liveness_.take_ping() && !window_is_full_;
  if (!has_payload && !is_ping && (acks_.pending() == 0 || holds_ack())) return {};

  auto next = has_payload ? queue_.aggregate(may_write_requests()) : MessageAggregateUpperLimit::Aggregate();
  for (const auto& refusal : next.refusals) refuse(refusal);
  // All that it took was refused. A refused value then stays in its queue until one after it is committed.
  const bool is_empty = next.message.requests.empty() && next.message.responses.empty();
  if (is_empty && !is_ping && acks_.pending() == 0) return {};
  next.message.msg = window_.next_id();
  next.message.ack = acks_.take();
  return next;
}

bool LinkWriter::holds_ack() {
  switch (acks_.when_alone(may_write_responses())) {
    case AckPolicy::Alone::goes:
      return false;
    case AckPolicy::Alone::waits:
      return true;
    case AckPolicy::Alone::waits_for_frames:
      link_->after_frames_in_hand(acks_.batch(), [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->on_frames_in_hand_handled();
      });
      return true;
    case AckPolicy::Alone::waits_for_time:
      if (!ack_timer_.is_pending()) {
        // The one before has run, or runs now and finds the writer as it is.
        ack_timer_.replace(link_->start_timed_task(time_limits_.ack_delay, [weak = weak_from_this()] {
          if (const auto self = weak.lock()) self->link_->mailbox()->post_nonblocking([self] { self->on_ack_due(); });
        }));
      }
      return true;
  }
  return true;
}

void LinkWriter::on_ack_due() {
  if (!channel_->is_closed() && acks_.on_due()) resume_sending();
}

void LinkWriter::on_frames_in_hand_handled() {
  acks_.on_frames_handled();
  on_ack_due();
}

// A peer refuses a message that is too long, and ends the connection: one item must not keep a link off the broker.
void LinkWriter::refuse(const MessageAggregateUpperLimit::Refusal& refusal) const {
  const NodePath path = refusal.path.empty() && refusal.rid != 0 && refusals_.stream_path
                            ? refusals_.stream_path(refusal.rid)
                            : refusal.path;
  SYLVAN_LOG_LIMITED(link_->peer_records(), "message too long", warning, broker_error::message_too_long, link_path_,
                     path, refusal.rid, refusal.bytes);
  if (refusal.is_request) {
    if (refusals_.answer) refusals_.answer(too_long_for(refusal.rid));
  } else if (refusal.rid != 0 && refusals_.end_stream) {
    refusals_.end_stream(refusal.rid);
  }
}

void LinkWriter::await_ack(MessageAggregateUpperLimit::Aggregate&& sent, std::size_t bytes) {
  if (sent.message.requests.empty() && sent.message.responses.empty()) return;
  window_.await_ack(sent.message.msg, std::move(sent.receipts), bytes);
  if (window_.get_missed_acks() >= max_send_queue_length_) {
    SYLVAN_DEBUG(l1, component, "Too many acks pending, stopping send", link_path_, max_send_queue_length_,
                 window_.get_missed_acks());
    window_is_full_ = true;
    channel_->pause();
  }
}

// Past the budget, the streams that hold most end: what feeds them does not stop, since their source may be a
// responder that serves others too, and values wait in their queues anyway. So however fast a responder streams
// and however slowly its requester reads, what it costs here is the requester's budget.
void LinkWriter::update_holds() {
  if (channel_->is_closed()) return;
  channel_->account(queue_.bytes() + window_.bytes());
  if (unwritten() > holding_.budget()) end_streams_over(holding_.budget());
  const bool counted_pending_write = write_is_pending_;
  const std::size_t held = held_unwritten(counted_pending_write);
  link_->note_held(held);
  link_->account().set(PeerAccount::Holding::sending, held);
  const std::size_t unwritten = held + link_->requests_owed_bytes();
  if (drops_slow_consumer(unwritten)) return;
  const PeerHolding::Verdict verdict = holding_.weigh(held, unwritten, window_is_full_);
  if (verdict.end_streams_to) end_streams_over(*verdict.end_streams_to);
  const bool hold = verdict.holds;
  if (holding_.hold(hold)) {
    // A write that ended since `unwritten` was counted may have found no hold to end: `on_written` clears the one
    // flag before it reads the other, and this sets the other before it reads the one again, so one of the two sees it.
    if (hold && counted_pending_write && !write_is_pending_) {
      link_->mailbox()->post([self = shared_from_this()] { self->update_holds(); });
    }
    link_->hold_requests(hold);
    // Our requests have waited for this.
    if (!hold && has_writable()) resume_sending();
  }
  liveness_.note_pause(channel_->is_paused());
}

// After a failed write the run never ends; the link's read fails as well and ends the connection.
void LinkWriter::on_written(const std::error_code& error, std::size_t bytes) {
  SYLVAN_DEBUG(l1, component, "on_written", link_path_, error, bytes);
  if (error) return;
  write_is_pending_ = false;
  // Reading may go on now; nothing else may come to see to that.
  if (holding_.holds()) link_->mailbox()->post([self = shared_from_this()] { self->update_holds(); });
  end_run();
}

void LinkWriter::on_ack(std::uint32_t ack) {
  SYLVAN_DEBUG(l1, component, "Received ack for msgid", link_path_, ack);
  const std::size_t missed_before = window_.get_missed_acks();
  window_.acknowledge(ack, [this](SendWindow::Receipts&& receipts) {
    if (receipts.empty()) return;
    SYLVAN_DEBUG(l1, component, "Removing subscriber unique ids", link_path_);
    channel_->commit(std::move(receipts));
  });
  if (window_.get_missed_acks() != missed_before) liveness_.on_acknowledged();
  const bool reopens = window_is_full_ && window_.get_missed_acks() <= std::size_t{max_send_queue_length_} * 3 / 4;
  if (reopens) {
    window_is_full_ = false;
    channel_->resume();
  }
  update_holds();
  if (reopens) {
    SYLVAN_DEBUG(l1, component, "Resuming send", link_path_);
    resume_sending();
  }
}

std::size_t LinkWriter::held_unwritten(bool counts_pending_write) const {
  return queue_.response_bytes() + (counts_pending_write ? written_owed_bytes_ : 0);
}

std::size_t LinkWriter::unwritten() const { return held_unwritten(write_is_pending_) + link_->requests_owed_bytes(); }

void LinkWriter::end_streams_over(std::size_t bound) {
  holding_.end_streams_over(
      bound, [this] { return unwritten(); },
      [this](const auto& is_ended) { return queue_.largest_stream(is_ended).rid; },
      [this](std::uint32_t rid) { end_stream_not_taken(rid); });
}

// The requester learns why its stream has ended, and the stream's source that nobody takes its rows.
void LinkWriter::end_stream_not_taken(std::uint32_t rid) {
  const NodePath path = refusals_.stream_path ? refusals_.stream_path(rid) : NodePath();
  SYLVAN_LOG_LIMITED(link_->peer_records(), "stream not taken", warning, broker_error::stream_not_taken,
                     link_->get_dsid().get_name(), path, rid, unwritten(), holding_.budget());
  queue_.end_stream(rid,
                    {.rid = rid,
                     .stream = StreamStatus::closed,
                     .error = Variant::MapType{{"type", make_error_code(broker_error::stream_not_taken).message()}}});
  if (refusals_.end_stream) refusals_.end_stream(rid);
}

void LinkWriter::start_ping_timer() {
  SYLVAN_DEBUG(l5, component, "start ping timer", link_path_);
  // The one before may still be returning from the post that led here.
  ping_timer_.replace(system_.start_timed_task(time_limits_.ping_period, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->link_->mailbox()->post([self] { self->send_ping(); });
  }));
}

void LinkWriter::send_ping() {
  if (channel_->is_closed()) return;
  SYLVAN_DEBUG(l5, component, "ping timeout handler called", link_path_);
  update_holds();
  if (liveness_.has_stalled(write_is_pending_, Clock::now())) {
    SYLVAN_LOG(info, broker_error::peer_timed_out, link_path_.get_base_path(), "it reads or acknowledges nothing");
    return link_->cancel_connection();
  }
  if (!window_is_full_ && liveness_.is_idle(Clock::now())) {
    SYLVAN_DEBUG(l4, component, "send ping", link_path_);
    send_message({});
  }
  start_ping_timer();
}

bool LinkWriter::drops_slow_consumer(std::size_t unwritten) {
  if (!holding_.is_slow_consumer(unwritten)) return false;
  SYLVAN_LOG(warning, broker_error::slow_consumer, link_->get_dsid().get_name(), link_path_, unwritten,
             holding_.budget());
  link_->cancel_connection();
  return true;
}

}  // namespace drovan
