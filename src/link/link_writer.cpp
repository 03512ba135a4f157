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

// What may wait to be written to a peer that owes acknowledgements for a full window before reading stops. Such a
// peer is behind or does not acknowledge at all: what it is sent then goes out as soon as it is built, so it needs no
// more than a few messages in hand, and one that reads everything and never answers costs little more than one that
// does not read.
constexpr std::size_t owed_window_mark = 64 << 10;

// The streams ended here that are remembered, so that the rows that were already on their way when one ended do not end
// it again: they are few, and go out after its end, which the peer ignores.
constexpr std::size_t max_ended_streams = 1024;

}  // namespace

LinkWriter::LinkWriter(ISystem& system, std::shared_ptr<ILink> link, Refusals refusals)
    : system_(system),
      time_limits_(system.get_configuration().time_limits),
      link_(std::move(link)),
      link_path_(link_->get_link_path()),
      max_send_queue_length_(system.get_configuration().max_send_queue_length),
      ack_batch_(max_send_queue_length_ / 2),
      budget_(static_cast<std::size_t>(system.get_configuration().max_send_queue_bytes)),
      refusals_(std::move(refusals)) {}

std::shared_ptr<LinkWriter> LinkWriter::start(ISystem& system, std::shared_ptr<ILink> link, Refusals refusals) {
  auto writer = std::make_shared<LinkWriter>(system, std::move(link), std::move(refusals));
  writer->channel_ = std::make_shared<ValueChannel>(
      writer->link_path_,
      [weak = std::weak_ptr(writer)] {
        if (const auto self = weak.lock()) self->resume_sending();
      },
      writer->budget_, writer->link_->peer_reads_value_ids());
  writer->share_.emplace();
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
  ended_.clear();
  system_.send_ledger().leave(*share_);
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
    ping_is_due_ = true;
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
  if (pending_ack_ == 0 || is_later_id(msg, pending_ack_)) pending_ack_ = msg;
  if (!has_responses || (last_request_time_ && Clock::now() - *last_request_time_ < time_limits_.ack_delay)) {
    ++unanswered_;
  } else {
    ack_is_due_ = true;
  }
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
  last_send_time_ = Clock::now();
  if (!next.message.requests.empty()) last_request_time_ = last_send_time_;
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
  const bool is_ping = std::exchange(ping_is_due_, false) && !window_is_full_;
  if (!has_payload && !is_ping && (pending_ack_ == 0 || holds_ack())) return {};

  auto next = has_payload ? queue_.aggregate(may_write_requests()) : MessageAggregateUpperLimit::Aggregate();
  for (const auto& refusal : next.refusals) refuse(refusal);
  // All that it took was refused. A refused value then stays in its queue until one after it is committed.
  const bool is_empty = next.message.requests.empty() && next.message.responses.empty();
  if (is_empty && !is_ping && pending_ack_ == 0) return {};
  next.message.msg = window_.next_id();
  next.message.ack = std::exchange(pending_ack_, 0);
  unanswered_ = 0;
  ack_is_due_ = false;
  return next;
}

// A request is answered soon, and the answer carries the acknowledgement: a message alone for it would cost a write
// here and a read there. It goes alone when its time is up, while the window holds back everything that could carry
// it, and when the peer may soon have to wait for it: then once the frames that have come with the last are handled,
// since the peer sent them before it could see any acknowledgement of ours, and one for all of them costs one write.
bool LinkWriter::holds_ack() {
  if (ack_is_due_ || !may_write_responses()) return false;
  if (unanswered_ >= ack_batch_) {
    if (!std::exchange(ack_awaits_frames_, true)) {
      link_->after_frames_in_hand(ack_batch_, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->on_frames_in_hand_handled();
      });
    }
    return true;
  }
  if (!ack_timer_.is_pending()) {
    // The one before has run, or runs now and finds the writer as it is.
    ack_timer_.replace(link_->start_timed_task(time_limits_.ack_delay, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->link_->mailbox()->post_nonblocking([self] { self->on_ack_due(); });
    }));
  }
  return true;
}

// The timer may have been set for an acknowledgement that went out since, so this one has waited less.
void LinkWriter::on_ack_due() {
  if (channel_->is_closed() || pending_ack_ == 0) return;
  ack_is_due_ = true;
  resume_sending();
}

void LinkWriter::on_frames_in_hand_handled() {
  ack_awaits_frames_ = false;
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

// A pause that began since the last look, for any reason, starts the time that the peer has to acknowledge something.
//
// Past the budget, the streams that hold most end: what feeds them does not stop, since their source may be a
// responder that serves others too, and values wait in their queues anyway. So however fast a responder streams
// and however slowly its requester reads, what it costs here is the requester's budget.
void LinkWriter::update_holds() {
  if (channel_->is_closed()) return;
  channel_->account(queue_.bytes() + window_.bytes());
  if (unwritten() > budget_) end_streams_over(budget_);
  const bool counted_pending_write = write_is_pending_;
  const std::size_t held = held_unwritten(counted_pending_write);
  link_->note_held(held);
  link_->account().set(PeerAccount::Holding::sending, held);
  const std::size_t unwritten = held + link_->requests_owed_bytes();
  if (drops_slow_consumer(unwritten)) return;
  owed_mark_.update(unwritten, window_is_full_ ? std::min(budget_, owed_window_mark) : budget_);
  // Once what all links hold together stops this one, it goes on only when it holds little itself; and so that it
  // holds less, its largest stream ends.
  // What is still owed is the link's gate's share.
  if (system_.send_ledger().report(*share_, held, holds_peer_)) {
    owed_mark_.raise();
    if (unwritten >= SendLedger::grain) end_streams_over(unwritten - SendLedger::grain);
  }
  const bool hold = owed_mark_.is_high();
  if (hold != holds_peer_) {
    holds_peer_ = hold;
    // A write that ended since `unwritten` was counted may have found no hold to end: `on_written` clears the one
    // flag before it reads the other, and this sets the other before it reads the one again, so one of the two sees it.
    if (hold && counted_pending_write && !write_is_pending_) {
      link_->mailbox()->post([self = shared_from_this()] { self->update_holds(); });
    }
    link_->hold_requests(hold);
    // Our requests have waited for this.
    if (!hold && has_writable()) resume_sending();
  }
  const bool is_paused = channel_->is_paused();
  if (is_paused && !was_paused_) awaiting_ack_since_ = Clock::now();
  was_paused_ = is_paused;
}

// After a failed write the run never ends; the link's read fails as well and ends the connection.
void LinkWriter::on_written(const std::error_code& error, std::size_t bytes) {
  SYLVAN_DEBUG(l1, component, "on_written", link_path_, error, bytes);
  if (error) return;
  write_is_pending_ = false;
  // Reading may go on now; nothing else may come to see to that.
  if (holds_peer_) link_->mailbox()->post([self = shared_from_this()] { self->update_holds(); });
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
  if (window_.get_missed_acks() != missed_before) awaiting_ack_since_ = Clock::now();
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

// A look that found no stream to end is not taken again before the peer is owed a grain more: the look goes over all
// that waits.
void LinkWriter::end_streams_over(std::size_t bound) {
  for (std::size_t unwritten = this->unwritten(); unwritten > bound; unwritten = this->unwritten()) {
    if (fruitless_look_at_ && unwritten < *fruitless_look_at_ + SendLedger::grain) return;
    const auto largest = queue_.largest_stream([this](std::uint32_t rid) { return ended_.contains(rid); });
    if (largest.rid == 0) {
      fruitless_look_at_ = unwritten;
      return;
    }
    fruitless_look_at_.reset();
    end_stream_not_taken(largest.rid);
  }
}

// The requester learns why its stream has ended, and the stream's source that nobody takes its rows.
void LinkWriter::end_stream_not_taken(std::uint32_t rid) {
  const NodePath path = refusals_.stream_path ? refusals_.stream_path(rid) : NodePath();
  SYLVAN_LOG_LIMITED(link_->peer_records(), "stream not taken", warning, broker_error::stream_not_taken,
                     link_->get_dsid().get_name(), path, rid, unwritten(), budget_);
  queue_.end_stream(rid,
                    {.rid = rid,
                     .stream = StreamStatus::closed,
                     .error = Variant::MapType{{"type", make_error_code(broker_error::stream_not_taken).message()}}});
  // The rows of a stream that ended long ago have all come.
  if (ended_.size() >= max_ended_streams) ended_.clear();
  ended_.insert(rid);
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
  if (has_stalled()) {
    SYLVAN_LOG(info, broker_error::peer_timed_out, link_path_.get_base_path(), "it reads or acknowledges nothing");
    return link_->cancel_connection();
  }
  if (!window_is_full_ && Clock::now() - last_send_time_ >= time_limits_.idle_before_ping) {
    SYLVAN_DEBUG(l4, component, "send ping", link_path_);
    send_message({});
  }
  start_ping_timer();
}

// Past the budget the peer's requests wait, but what its open streams and subscriptions bring still comes. Such a
// peer keeps the broker holding what it cannot take, so it goes, as a slow consumer, and takes that with it.
bool LinkWriter::drops_slow_consumer(std::size_t unwritten) {
  if (unwritten <= 2 * budget_) {
    far_over_budget_since_.reset();
    return false;
  }
  const Clock::time_point now = Clock::now();
  if (!far_over_budget_since_) far_over_budget_since_ = now;
  if (now - *far_over_budget_since_ < time_limits_.slow_consumer) return false;
  SYLVAN_LOG(warning, broker_error::slow_consumer, link_->get_dsid().get_name(), link_path_, unwritten, budget_);
  far_over_budget_since_.reset();
  link_->cancel_connection();
  return true;
}

bool LinkWriter::has_stalled() const {
  const Clock::time_point long_ago = Clock::now() - time_limits_.peer_timeout;
  return (write_is_pending_ && last_send_time_ <= long_ago) || (was_paused_ && awaiting_ack_since_ <= long_ago);
}

}  // namespace drovan
