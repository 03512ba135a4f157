#pragma once

#include <atomic>
#include <cstdint>

#include "core/actor_interfaces.h"

namespace drovan {

/// Writes the traffic of the last second into four nodes under "/sys", while any of them has a subscriber.
/// A link counts for the actor that was registered when its connection was bound.
class StatisticsActor final : public IStatisticsActor {
 public:
  struct Kpi {
    std::uint64_t messages_out;
    std::uint64_t messages_in;
    std::uint64_t data_out;
    std::uint64_t data_in;
    std::uint32_t indicators;
  };

  using IStatisticsActor::IStatisticsActor;

  /// "/@statistics"
  static const NodePath& path();
  const NodePath& get_path() const override { return path(); }

  /// Starts the cycle, which goes on while the actor is registered. For any thread.
  void initialize() { schedule_next_update(); }

  void add_message_out(std::uint64_t bytes) override { out_.add(bytes); }
  void add_message_in(std::uint64_t bytes) override { in_.add(bytes); }

  void reset_and_add() override;
  void subscribe(KPI::Indicator indicator) override { indicators_ |= static_cast<std::uint32_t>(indicator); }
  void unsubscribe(KPI::Indicator indicator) override { indicators_ &= ~static_cast<std::uint32_t>(indicator); }

  Kpi get_kpi() const { return {out_.messages, in_.messages, out_.bytes, in_.bytes, indicators_}; }

 private:
  /// Readers and writers run on different threads, so each direction has a cache line of its own.
  struct alignas(64) Traffic {
    void add(std::uint64_t size) {
      messages.fetch_add(1, std::memory_order_relaxed);
      bytes.fetch_add(size, std::memory_order_relaxed);
    }

    std::atomic<std::uint64_t> messages = 0;
    std::atomic<std::uint64_t> bytes = 0;
  };

  void schedule_next_update();

  Traffic out_;
  Traffic in_;
  std::uint32_t indicators_ = 0;
};

}  // namespace drovan
