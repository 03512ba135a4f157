#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/send_ledger.h"
#include "core/watermark.h"

namespace drovan {

/// What one connection's writer holds for its peer, weighed against the peer's budget and the ledger of all links:
/// whether the peer is held, which streams end, and whether the peer goes as a slow consumer. It decides; the writer
/// tells the link and ends the streams. Used in the link's mailbox, but for `holds()`.
class PeerHolding {
 public:
  using Clock = std::chrono::steady_clock;

  /// What may wait to be written to a peer that owes acknowledgements for a full window before reading stops. Such a
  /// peer is behind or does not acknowledge at all: what it is sent then goes out as soon as it is built, so it needs
  /// no more than a few messages in hand, and one that reads everything and never answers costs little more than one
  /// that does not read.
  static constexpr std::size_t owed_window_mark = 64 << 10;
  /// The streams ended here that are remembered, so that the rows that were already on their way when one ended do
  /// not end it again: they are few, and go out after its end, which the peer ignores.
  static constexpr std::size_t max_ended_streams = 1024;

  /// `slow_consumer` is how long a peer may stay at more than twice its `budget`.
  PeerHolding(std::size_t budget, SendLedger& ledger, std::chrono::milliseconds slow_consumer)
      : budget_(budget), ledger_(ledger), slow_consumer_(slow_consumer) {}

  std::size_t budget() const { return budget_; }

  /// What is to become of the peer, as weighed last.
  struct Verdict {
    bool holds = false;  // its requests wait, and ours to it
    /// All links together hold too much: streams end until the peer is owed at most this.
    std::optional<std::size_t> end_streams_to;
  };
  /// Weighs what is held here for the peer, `held`, and all that it is owed, `unwritten`, with what its requests will
  /// take.
  ///
  /// Once what all links hold together stops this one, it goes on only when it holds little itself; and so that it
  /// holds less, its largest stream ends. What is still owed is the link's gate's share.
  Verdict weigh(std::size_t held, std::size_t unwritten, bool window_is_full) {
    Verdict verdict;
    owed_mark_.update(unwritten, window_is_full ? std::min(budget_, owed_window_mark) : budget_);
    if (ledger_.report(share_, held, holds_)) {
      owed_mark_.raise();
      if (unwritten >= SendLedger::grain) verdict.end_streams_to = unwritten - SendLedger::grain;
    }
    verdict.holds = owed_mark_.is_high();
    return verdict;
  }
  /// Takes on the verdict's hold. Returns whether that changes it.
  bool hold(bool holds) {
    if (holds == holds_) return false;
    holds_ = holds;
    return true;
  }
  /// For any thread.
  bool holds() const { return holds_; }

  /// Whether the peer has stayed at more than twice its budget for long, being owed `unwritten` now. Once it has, the
  /// time starts again.
  ///
  /// Past the budget the peer's requests wait, but what its open streams and subscriptions bring still comes. Such a
  /// peer keeps the broker holding what it cannot take, so it goes, as a slow consumer, and takes that with it.
  bool is_slow_consumer(std::size_t unwritten) {
    if (unwritten <= 2 * budget_) {
      far_over_budget_since_.reset();
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (!far_over_budget_since_) far_over_budget_since_ = now;
    if (now - *far_over_budget_since_ < slow_consumer_) return false;
    far_over_budget_since_.reset();
    return true;
  }

  /// Ends the stream that holds most, as `largest` finds it among those not ended yet, and calls `end` with it, until
  /// `unwritten()` is at most `bound` or no stream is left. A look that found none is not taken again before the peer
  /// is owed a grain more: the look goes over all that waits.
  ///
  /// `largest(is_ended)` returns the rid of the largest stream for which `is_ended(rid)` is false, or 0.
  template <class Unwritten, class Largest, class End>
  void end_streams_over(std::size_t bound, Unwritten unwritten, Largest largest, End end) {
    for (std::size_t owed = unwritten(); owed > bound; owed = unwritten()) {
      if (fruitless_look_at_ && owed < *fruitless_look_at_ + SendLedger::grain) return;
      const std::uint32_t rid = largest([this](std::uint32_t id) { return ended_.contains(id); });
      if (rid == 0) {
        fruitless_look_at_ = owed;
        return;
      }
      fruitless_look_at_.reset();
      end(rid);
      // The rows of a stream that ended long ago have all come.
      if (ended_.size() >= max_ended_streams) ended_.clear();
      ended_.insert(rid);
    }
  }

  /// Holds nothing more, and leaves the ledger.
  void close() {
    ended_.clear();
    ledger_.leave(share_);
  }

 private:
  const std::size_t budget_;
  SendLedger& ledger_;
  const std::chrono::milliseconds slow_consumer_;
  SendLedger::Share share_;
  Watermark owed_mark_;  // what the peer is owed and has not been written, against the budget
  std::atomic<bool> holds_ = false;
  boost::unordered_flat_set<std::uint32_t> ended_;  // streams ended here
  std::optional<std::size_t> fruitless_look_at_;    // what the peer was owed when no stream was found to end
  std::optional<Clock::time_point> far_over_budget_since_;
};

}  // namespace drovan
