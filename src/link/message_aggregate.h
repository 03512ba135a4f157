#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/limits.h"
#include "core/value_channel.h"
#include "protocol/message.h"

namespace drovan {

/// The requests, responses and values that wait to be written, which it merges into few messages of bounded size.
/// No request overtakes a request, and no response or value another; responses pass requests only when the caller
/// holds the requests back. No message that it yields is longer than a peer accepts: rows of a list or an invoke that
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
    /// What its responses and values take when encoded, at most.
    std::size_t response_bytes = 0;
  };

  /// Takes the requests and responses; the ids are the caller's business. The close of a list or an invoke that still
  /// waits here takes both away: neither is sent, and what the request held is let go at once.
  void add(Message&& message);
  void add(ValueChannel::Batch&& values);

  bool empty() const { return requests_.empty() && responses_.empty(); }
  bool has_responses() const { return !responses_.empty(); }
  std::size_t size() const { return requests_.size() + responses_.size(); }
  /// What the items occupy in memory, which is more than they take when they are encoded.
  std::size_t bytes() const { return responses_held_ + requests_held_; }
  /// What the responses and values among them occupy: what is owed to the peer, as opposed to what is asked of it.
  std::size_t response_bytes() const { return responses_held_; }

  /// Takes the oldest items that fit the limits together, and the very oldest whatever its size. Without
  /// `with_requests`, the requests stay, and the responses pass them.
  Aggregate aggregate(bool with_requests = true);

  struct Backlog {
    std::uint32_t rid = 0;
    std::size_t held = 0;
  };
  /// The open stream whose responses occupy most, other than those for which `skips` is true; a rid of 0 if there is
  /// none. A stream whose closing response waits is not open.
  /// It looks at every response, so it is for a peer that has fallen behind, not for every message.
  Backlog largest_stream(const std::function<bool(std::uint32_t)>& skips) const;
  /// Drops what waits of stream `rid`, whose end `last` then says.
  void end_stream(std::uint32_t rid, Response&& last);

 private:
  /// A request, or else a response.
  struct Item {
    std::size_t rows = 0;
    std::size_t bytes = 0;  // at most, when encoded
    std::unique_ptr<Request> request;
    Response response;
    std::vector<ValueChannel::Receipt> receipts;
    std::size_t held = 0;     // in memory
    std::uint64_t order = 0;  // of its adding, which its parts share
  };

  static std::size_t held_by(const Item& item);
  void push_back(Item&& item);
  /// Whether the list or invoke `rid` waited here; it is then gone, and its place holds nothing.
  bool withdraw(std::uint32_t rid);
  /// Drops the places of withdrawn requests at the front, so that the front is a request or nothing.
  void trim_requests();
  /// The queue of the oldest item that may go, or null.
  std::deque<Item>* oldest(bool with_requests);
  std::size_t& held_in(const std::deque<Item>& queue) {
    return &queue == &requests_ ? requests_held_ : responses_held_;
  }

  /// Makes sure that the oldest item of `queue` fits a message: it may become several, or an error, or nothing.
  void fit_front(std::deque<Item>& queue, Aggregate& result);
  std::vector<Item> fit(Item&& item, Aggregate& result) const;
  std::vector<Item> split(Item&& item, Aggregate& result) const;
  void drop_responses(std::uint32_t rid);

  // Requests and responses are answered apart, so one kind may pass the other; within each kind nothing overtakes.
  std::deque<Item> requests_;   // with empty places where a request was withdrawn
  std::deque<Item> responses_;  // and values
  /// The lists and invokes among the requests, by rid; a deque keeps its items in place as it grows at either end.
  boost::unordered_flat_map<std::uint32_t, Item*> streams_;
  std::size_t responses_held_ = 0;
  std::size_t requests_held_ = 0;
  std::uint64_t added_ = 0;
};

/// What `request` occupies in memory.
std::size_t held_bytes(const Request& request);

/// What a requester gets in place of a response, or of the answer to a request, that is too long to send.
Response too_long_for(std::uint32_t rid);

}  // namespace drovan
