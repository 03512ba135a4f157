#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/time_limits.h"
#include "core/timed_task.h"
#include "link/ack_policy.h"
#include "link/liveness.h"
#include "link/message_aggregate.h"
#include "link/peer_holding.h"
#include "link/send_window.h"

namespace drovan {

class ILink;

/// The send path of one connection: it merges what waits into one message at a time and writes it, numbers what it
/// writes and commits what the peer acknowledges. What it owes the peer, what it holds for it and whether the peer
/// is alive are the concerns of its parts: `AckPolicy`, `PeerHolding` and `Liveness` (docs/architecture.md tells how
/// they work together).
///
/// It is used in the link's mailbox. Every connection gets a writer of its own, so that nothing which is left over
/// from one reaches the next.
class LinkWriter : public std::enable_shared_from_this<LinkWriter> {
 public:
  /// What the writer needs of the link's actor for what is too long to send. Both run in the mailbox.
  struct Refusals {
    /// The node of the open stream `rid`, or an empty path.
    std::function<NodePath(std::uint32_t rid)> stream_path;
    /// Hands the link's own requester a response to one of its requests, after the current call.
    std::function<void(Response&&)> answer;
    /// Ends the open stream `rid` here and at its source, as the peer's `close` would, after the current call.
    std::function<void(std::uint32_t rid)> end_stream;
  };

  static std::shared_ptr<LinkWriter> start(ISystem& system, std::shared_ptr<ILink> link, Refusals refusals = {});
  LinkWriter(ISystem& system, std::shared_ptr<ILink> link, Refusals refusals);

  /// Any thread may use the channel.
  const std::shared_ptr<ValueChannel>& value_channel() const { return channel_; }

  /// Without any content it is a ping. Its ids are the writer's own; acknowledgements go through `acknowledge`.
  void send_message(Message&& message);
  /// Acknowledges message `msg` of the peer with the next message, also during a pause. The acknowledgement waits a
  /// moment for a message that can carry it, rather than go alone, when one is likely to come: when `msg` holds only
  /// requests, which their answers carry, or when we have just sent the peer requests, as a responder kept busy soon
  /// gets the next.
  void acknowledge(std::uint32_t msg, bool has_responses);
  void on_ack(std::uint32_t ack);
  /// Drops what waits and commits nothing more.
  void close();

 private:
  using Clock = std::chrono::steady_clock;

  /// A run is one writer step and the write that it starts.
  enum class Run : std::uint8_t { none, posted, under_way, under_way_and_more_waits };

  // For any thread.
  void resume_sending();
  void end_run();

  void do_write_message();
  void collect_values();
  MessageAggregateUpperLimit::Aggregate next_message();
  void refuse(const MessageAggregateUpperLimit::Refusal& refusal) const;
  void await_ack(MessageAggregateUpperLimit::Aggregate&& sent, std::size_t bytes);
  /// Tells the value channel what is held, holds back the peer's requests while what it is owed is over the budget
  /// (or the broker holds too much in all), and notes when a pause of the window began.
  void update_holds();
  bool may_write_requests() const { return !window_is_full_ && !holding_.holds(); }
  bool may_write_responses() const { return !window_is_full_ || holding_.holds(); }
  bool has_writable() const {
    return may_write_requests() ? !queue_.empty() : may_write_responses() && queue_.has_responses();
  }
  void on_written(const std::error_code& error, std::size_t bytes);

  /// Whether the pending acknowledgement waits for a message that can carry it.
  bool holds_ack();
  void on_ack_due();
  void on_frames_in_hand_handled();

  /// What the peer is owed and has not been written, with the write under way if `counts_pending_write`.
  std::size_t held_unwritten(bool counts_pending_write) const;
  /// The same, with what the answers that are still to come will take.
  std::size_t unwritten() const;
  /// Ends the streams that hold most, until what the peer is owed is at most `bound` or no stream is left.
  void end_streams_over(std::size_t bound);
  void end_stream_not_taken(std::uint32_t rid);
  /// Drops a peer that has stayed far over its budget for long. True if it did.
  bool drops_slow_consumer(std::size_t unwritten);

  void start_ping_timer();
  void send_ping();

  ISystem& system_;
  const TimeLimits time_limits_;  // the System's, which the link may outlive
  const std::shared_ptr<ILink> link_;
  const LinkNodePath link_path_;
  const std::uint32_t max_send_queue_length_;
  const Refusals refusals_;
  std::shared_ptr<ValueChannel> channel_;

  MessageAggregateUpperLimit queue_;
  SendWindow window_;
  bool window_is_full_ = false;
  std::atomic<Run> run_ = Run::none;
  std::atomic<bool> write_is_pending_ = false;
  std::size_t written_bytes_ = 0;       // of the latest write
  std::size_t written_owed_bytes_ = 0;  // of its responses and values, at most

  AckPolicy acks_;
  TimedTask ack_timer_;
  PeerHolding holding_;
  Liveness liveness_;
  TimedTask ping_timer_;
};

}  // namespace drovan
