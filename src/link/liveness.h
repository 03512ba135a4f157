#pragma once

#include <chrono>

namespace drovan {

/// Whether one connection's peer still takes what is sent, and whether it is to be pinged. A peer has stalled when a
/// write has been under way for the whole timeout, or the value channel has been paused that long, for any reason,
/// with no acknowledgement coming. It decides; the writer keeps the ping timer and ends the connection. Used in the
/// link's mailbox.
class Liveness {
 public:
  using Clock = std::chrono::steady_clock;

  /// `idle_before_ping` is how long nothing went before the peer is pinged; `peer_timeout` how long a peer may stall.
  Liveness(std::chrono::milliseconds idle_before_ping, std::chrono::milliseconds peer_timeout)
      : idle_before_ping_(idle_before_ping), peer_timeout_(peer_timeout) {}

  /// A message was handed to the connection at `time`.
  void on_sent(Clock::time_point time) { last_send_time_ = time; }
  Clock::time_point last_send_time() const { return last_send_time_; }
  /// Whether nothing went for long enough that a ping is to go at `now`.
  bool is_idle(Clock::time_point now) const { return now - last_send_time_ >= idle_before_ping_; }

  /// A ping is asked for; the next message is one, unless it carries more.
  void ask_ping() { ping_is_due_ = true; }
  /// Whether one was asked for since the last look.
  bool take_ping() {
    const bool due = ping_is_due_;
    ping_is_due_ = false;
    return due;
  }

  /// Whether the value channel is paused now. A pause that began since the last look, for any reason, starts the time
  /// that the peer has to acknowledge something.
  void note_pause(bool is_paused) {
    if (is_paused && !was_paused_) awaiting_ack_since_ = Clock::now();
    was_paused_ = is_paused;
  }
  /// An acknowledgement of the peer's answered some of what it owed: its time starts again.
  void on_acknowledged() { awaiting_ack_since_ = Clock::now(); }

  /// `write_is_pending` is whether a write is under way.
  bool has_stalled(bool write_is_pending, Clock::time_point now) const {
    const Clock::time_point long_ago = now - peer_timeout_;
    return (write_is_pending && last_send_time_ <= long_ago) || (was_paused_ && awaiting_ack_since_ <= long_ago);
  }

 private:
  const std::chrono::milliseconds idle_before_ping_;
  const std::chrono::milliseconds peer_timeout_;
  Clock::time_point last_send_time_ = Clock::now();
  bool ping_is_due_ = false;
  bool was_paused_ = false;
  Clock::time_point awaiting_ack_since_;  // only kept during a pause
};

}  // namespace drovan
