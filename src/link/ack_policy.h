#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "link/send_window.h"

namespace drovan {

/// The acknowledgement that one connection owes its peer, and when it goes: on the next message that goes anyway, or
/// alone once it may wait no longer. It decides; the writer keeps the timer and the watch of the frames in hand that
/// end a wait. Used in the link's mailbox.
class AckPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  /// What becomes of the pending acknowledgement when there is nothing else to send.
  enum class Alone : std::uint8_t {
    goes,              // now
    waits,             // for the frames in hand to be handled, which are watched already
    waits_for_frames,  // for the frames in hand to be handled: they are to be watched
    waits_for_time,    // for its time: the timer is to run, unless it does
  };

  /// `window` is that of our side, which the peer's is taken to be as wide as; `delay` is the longest that an
  /// acknowledgement waits for a message that can carry it.
  AckPolicy(std::uint32_t window, std::chrono::milliseconds delay) : batch_(window / 2), delay_(delay) {}

  /// Owes the acknowledgement of the peer's message `msg`.
  void acknowledge(std::uint32_t msg, bool has_responses) {
    if (pending_ == 0 || is_later_id(msg, pending_)) pending_ = msg;
    if (!has_responses || (last_request_time_ && Clock::now() - *last_request_time_ < delay_)) {
      ++unanswered_;
    } else {
      is_due_ = true;
    }
  }
  /// A message with requests went to the peer at `time`.
  void on_requests_sent(Clock::time_point time) { last_request_time_ = time; }

  /// The id that the next message acknowledges, or 0.
  std::uint32_t pending() const { return pending_; }
  /// The peer's messages that one acknowledgement answers before it goes as soon as the frames in hand are handled.
  std::uint32_t batch() const { return batch_; }
  /// `may_write_responses` is whether anything could carry it now.
  Alone when_alone(bool may_write_responses);
  /// Its time is up: it goes now. Returns whether one is pending.
  bool on_due();
  /// The frames in hand that it waited for are handled; it is due as well.
  void on_frames_handled() { awaits_frames_ = false; }
  /// The message that goes now carries the acknowledgement: returns its id, or 0, and owes nothing more.
  std::uint32_t take() {
    unanswered_ = 0;
    is_due_ = false;
    const std::uint32_t ack = pending_;
    pending_ = 0;
    return ack;
  }

 private:
  /// The peer's messages that one acknowledgement may answer before it goes at once: half the peer's window. With a
  /// window of one that is none: a peer that can send nothing more until it is acknowledged never waits for it.
  const std::uint32_t batch_;
  const std::chrono::milliseconds delay_;
  std::uint32_t pending_ = 0;
  std::uint32_t unanswered_ = 0;  // messages of the peer that `pending_` acknowledges
  bool is_due_ = false;
  bool awaits_frames_ = false;  // once `batch_` messages wait for it, until the frames in hand are handled
  std::optional<Clock::time_point> last_request_time_;  // of the latest message with requests, if one went yet
};

}  // namespace drovan
