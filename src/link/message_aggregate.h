#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/limits.h"
#include "core/value_channel.h"
#include "protocol/message.h"

namespace drovan {

/// The requests, responses and values that wait to be written, which it merges into few messages of bounded size.
/// Nothing overtakes. No message that it yields is longer than a peer accepts: rows of a list or an invoke that
/// would not fit go out over several responses of the same stream, and what cannot fit even alone does not go
/// out at all: a response gives way to an error that closes its stream, after which the stream's later responses are
/// dropped, and a request or a value is refused.
///
/// Sizes are known from bounds, which cost no encoding; only an item whose bound is near the limit is measured, by
/// encoding each of its rows once, and those rows are then written as they are.
class MessageAggregateUpperLimit {
 public:
  static constexpr std::size_t max_rows = ValueChannel::max_batch_rows;
  /// Half of what a peer accepts.
  static constexpr std::size_t max_bytes = 8 << 20;
  /// The longest that one item may be encoded: what a peer accepts, less the most that a message adds to the one
  /// item that it carries (its ids and the name of its list).
  static constexpr std::size_t max_item_bytes = max_message_bytes - 64;

  /// Something that cannot be sent, since even alone it would be longer than a peer accepts.
  struct Refusal {
    /// Of a request, or of a response, which has given way to an error. 0 for a value.
    std::uint32_t rid = 0;
    /// That of a request, or the node of a value; empty for a response.
    NodePath path;
    bool is_request = false;
    /// Bytes that it would take, at least.
    std::size_t bytes = 0;
  };

  struct Aggregate {
    Message message;
    /// For the values that this very message carries, and for any that were refused before them.
    std::vector<ValueChannel::Receipt> receipts;
    std::vector<Refusal> refusals;
  };

  /// Takes the requests and responses; the ids are the caller's business.
  void add(Message&& message);
  void add(ValueChannel::Batch&& values);

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  /// What the items occupy in memory, which is more than they take when they are encoded.
  std::size_t bytes() const { return held_; }

  /// Takes the oldest items that fit the limits together, and the very oldest whatever its size.
  Aggregate aggregate();

 private:
  /// A request, or else a response.
  struct Item {
    std::size_t rows = 0;
    std::size_t bytes = 0;  // at most, when encoded
    std::unique_ptr<Request> request;
    Response response;
    std::vector<ValueChannel::Receipt> receipts;
    std::size_t held = 0;  // in memory
  };

  static std::size_t held_by(const Item& item);
  void push_back(Item&& item);

  /// Makes sure that the oldest item fits a message: it may become several, or an error, or nothing.
  void fit_front(Aggregate& result);
  std::vector<Item> fit(Item&& item, Aggregate& result) const;
  std::vector<Item> split(Item&& item, Aggregate& result) const;
  void drop_responses(std::uint32_t rid);

  std::deque<Item> items_;
  std::size_t held_ = 0;
};

/// What a requester gets in place of a response, or of the answer to a request, that is too long to send.
Response too_long_for(std::uint32_t rid);

}  // namespace drovan
