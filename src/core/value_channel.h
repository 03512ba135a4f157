#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/actor_interfaces.h"
#include "core/brief_mutex.h"
#include "core/watermark.h"

namespace drovan {

/// Where a value stands in its node's sequence, for a peer that reads value ids: its id, and whether the peer may have
/// had it before. A receiver that has had a later value of the sequence knows it for a repetition.
struct ValueSequence {
  std::uint64_t id = 0;  // none
  bool again = false;
};

/// Carries subscription values to the link actor for one connection, as finished rows, and their receipts back.
///
/// Subscription actors write to it from their own threads, so a delivery costs a copy of a few bytes and no actor
/// call. Every connection has a channel of its own: nothing that is sent under one connection's sid reaches the next.
///
/// It pauses while the peer is behind with its acknowledgements, and while what waits in it, together with what the
/// link actor holds for the peer, exceeds the link's byte budget. It pauses of its own accord when a value takes it
/// past the budget; only the link actor, which knows what it holds, ends that pause, once half the budget is free.
class ValueChannel : public std::enable_shared_from_this<ValueChannel> {
 public:
  /// A batch grows no further once it has this many rows, or when the next row would take it past this many bytes.
  static constexpr std::size_t max_batch_rows = 40'000;
  static constexpr std::size_t max_batch_bytes = 4 << 20;

  /// The newest value that one subscription has in a batch.
  struct Receipt {
    std::shared_ptr<ISubscriptionActor> source;
    std::uint64_t val_id;
  };

  struct Batch {
    std::string rows;  // `[sid,value,"timestamp"]`, with commas between them
    std::size_t row_count = 0;
    std::vector<Receipt> receipts;
  };

  /// Where a subscription's latest receipt is. Each subscription keeps one, and a fresh one for each channel.
  class Bookmark {
    friend ValueChannel;
    std::uint64_t batch_ = 0;
    std::size_t receipt_ = 0;
  };

  /// While one lives, the links that this thread sends values to are not told yet, so that they write them together.
  class Burst {
   public:
    Burst();
    ~Burst();
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;

   private:
    friend ValueChannel;
    Burst* const outer_;
    std::vector<std::shared_ptr<ValueChannel>> filled_;
  };

  using Sequence = ValueSequence;

  /// `on_values` is called, on a sender's thread, whenever the channel stops being empty. With `with_ids`, a row
  /// carries the id of its value and, for one sent again, a flag: `[sid,value,"ts",id]` or `[sid,value,"ts",id,true]`.
  ValueChannel(LinkNodePath link, Done on_values, std::size_t budget = SIZE_MAX, bool with_ids = false)
      : link_(std::move(link)), on_values_(std::move(on_values)), budget_(budget), with_ids_(with_ids) {}

  // For subscription actors.

  /// `value` is JSON text. A closed channel drops the row; a paused one still takes it.
  void send_value(ISubscriptionActor& source, Bookmark& bookmark, std::uint32_t sid, std::string_view value,
                  std::string_view timestamp, std::uint64_t val_id, Sequence sequence = {});
  bool is_closed() const { return closed_.load(std::memory_order_acquire); }
  /// The peer is behind: values should wait in their queues.
  bool is_paused() const { return paused_.load(std::memory_order_relaxed); }
  /// Posts one `on_resume` to `source` when the pause ends, at once if it has, and never if the channel closes.
  void add_resume_observer(ISubscriptionActor& source);

  // For the link actor, which closes the channel before it lets go of it.

  /// The oldest batch, if any.
  std::optional<Batch> take();
  /// Tells the sources that the peer has acknowledged a batch, with one call for neighbours that share a mailbox.
  void commit(std::vector<Receipt>&& receipts) const;
  /// For the window of unacknowledged messages.
  void pause();
  void resume();
  /// Takes note that the link actor holds `held` bytes for the peer, and returns whether that and what waits here
  /// exceed the budget.
  bool account(std::size_t held);
  void close();

 private:
  using Lock = std::unique_lock<BriefMutex>;

  void announce_values();
  /// Sets the pause from its reasons, and releases the lock.
  void update_pause(Lock& lock);

  const LinkNodePath link_;
  const Done on_values_;
  const std::size_t budget_;
  const bool with_ids_;
  std::atomic<bool> paused_ = false;
  std::atomic<bool> closed_ = false;

  BriefMutex mutex_;  // guards what follows, and changes of the flags
  bool window_is_full_ = false;
  Watermark over_budget_;          // what waits and what the link actor holds, against the budget
  std::size_t waiting_bytes_ = 0;  // of the rows in `batches_`
  std::size_t held_bytes_ = 0;     // by the link actor
  std::deque<Batch> batches_;
  std::uint64_t newest_batch_ = 0;  // its number; the first is 1
  std::vector<std::shared_ptr<ISubscriptionActor>> resume_observers_;
};

}  // namespace drovan
