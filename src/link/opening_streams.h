#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/callback.h"

namespace drovan {

/// The lists and invokes of one peer that are on their way to a node. Their streams are not in the registry yet, so a
/// close that went there directly would find nothing and leave them open. It also counts those in the registry, so
/// that the peer's streams can be bounded. For any thread.
class OpeningStreams : public std::enable_shared_from_this<OpeningStreams> {
 public:
  class Ticket;

  /// The request counts as on its way until the ticket is gone, or another one takes its rid.
  std::shared_ptr<Ticket> open(std::uint32_t rid);
  /// Calls `close` once no request with this rid is on its way: at once, or when the ticket goes. It must not
  /// call back into this object.
  void when_arrived(std::uint32_t rid, Done close);
  /// Drops the waiting closes, whose rids mean nothing to the next connection.
  void clear();

  /// For the registry, whenever its number of streams changes.
  void set_registered(std::size_t count) { registered_.store(count, std::memory_order_relaxed); }
  /// The streams on their way and those in the registry.
  std::size_t count();

 private:
  struct Entry {
    const Ticket* ticket = nullptr;
    Done close;
  };

  void arrive(std::uint32_t rid, const Ticket* ticket);

  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::atomic<std::size_t> registered_ = 0;
};

}  // namespace drovan
