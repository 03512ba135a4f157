#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "core/value_channel.h"
#include "protocol/message.h"

namespace drovan {

/// The requests, responses and values that wait to be written, which it merges into few messages of bounded size.
/// Nothing overtakes, and nothing is split.
class MessageAggregateUpperLimit {
 public:
  static constexpr std::size_t max_rows = ValueChannel::max_batch_rows;
  /// Half of what a peer accepts.
  static constexpr std::size_t max_bytes = 8 << 20;

  struct Aggregate {
    Message message;
    /// For the values that this very message carries.
    std::vector<ValueChannel::Receipt> receipts;
  };

  /// Takes the requests and responses; the ids are the caller's business.
  void add(Message&& message);
  void add(ValueChannel::Batch&& values);

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  /// At most what the items take when they are encoded.
  std::size_t bytes() const { return bytes_; }

  /// Takes the oldest items that fit the limits together, and the very oldest whatever its size.
  Aggregate aggregate();

 private:
  /// A request, or else a response.
  struct Item {
    std::size_t rows;
    std::size_t bytes;  // at most
    std::unique_ptr<Request> request;
    Response response;
    std::vector<ValueChannel::Receipt> receipts;
  };

  std::deque<Item> items_;
  std::size_t bytes_ = 0;
};

}  // namespace drovan
