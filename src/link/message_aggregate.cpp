#include "link/message_aggregate.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/limits.h"
#include "protocol/json_message_converter.h"

namespace drovan {
namespace {

/// What the rows add to a response besides their own text.
constexpr std::size_t updates_member_bytes = std::string_view(R"(,"updates":[])").size();

// Upper bounds of encoded sizes, which are cheaper to find than the sizes: they look at each item once and at no byte
// of a text. The exact length (`json_size`) reads every byte and formats every number, several times the cost of the
// bound, and every item that a link queues would pay it.

/// The member names, numbers and punctuation of one request or response.
constexpr std::size_t envelope_bytes = 192;
constexpr std::size_t number_bytes = 32;

/// Each byte may become an escape such as \u001f.
std::size_t size_bound(const std::string& text) { return 6 * text.size() + 3; }

std::size_t size_bound(const Variant& value) {
  if (value.is_string()) return size_bound(value.as_string());
  std::size_t bytes = number_bytes;
  if (value.is_array()) {
    for (const Variant& item : value.as_array()) bytes += size_bound(item);
  } else if (value.is_map()) {
    for (const auto& [key, item] : value.as_map()) bytes += size_bound(key) + size_bound(item);
  }
  return bytes;
}

std::size_t size_bound(const Response& response) {
  return envelope_bytes + size_bound(response.columns) + size_bound(response.updates) + size_bound(response.error) +
         response.encoded_updates.size();
}

std::size_t size_bound(const Request& base) {
  return visit_request(base, [](const auto& request) {
    std::size_t bytes = envelope_bytes;
    if constexpr (requires { request.path; }) bytes += size_bound(request.path.to_string());
    if constexpr (requires { request.params; }) bytes += size_bound(request.params);
    if constexpr (requires { request.value; }) bytes += size_bound(request.value);
    if constexpr (requires { request.sids; }) bytes += request.sids.size() * number_bytes;
    if constexpr (requires { request.paths; }) {
      for (const Subscription& entry : request.paths) bytes += envelope_bytes + size_bound(entry.path.to_string());
    }
    return bytes;
  });
}

// What items occupy in memory: the blocks that they have allocated, besides their own slots.

constexpr std::size_t map_node_bytes = 4 * sizeof(void*) + sizeof(Variant::MapType::value_type);
const std::size_t sso_capacity = std::string().capacity();

std::size_t held_bytes(const std::string& text) { return text.capacity() > sso_capacity ? text.capacity() + 1 : 0; }

/// A path's text may be shared with its node, which then keeps it anyway; it is counted all the same.
std::size_t held_bytes(const NodePath& path) {
  return path.to_string().empty() ? 0 : sizeof(std::uint64_t) + sizeof(std::string) + held_bytes(path.to_string());
}

std::size_t held_bytes(const Variant& value) {
  if (value.is_string()) return held_bytes(value.as_string());
  std::size_t bytes = 0;
  if (value.is_array()) {
    bytes += value.as_array().capacity() * sizeof(Variant);
    for (const Variant& item : value.as_array()) bytes += held_bytes(item);
  } else if (value.is_map()) {
    for (const auto& [key, item] : value.as_map()) bytes += map_node_bytes + held_bytes(key) + held_bytes(item);
  }
  return bytes;
}

std::size_t held_bytes(const Response& response) {
  return held_bytes(response.columns) + held_bytes(response.updates) + held_bytes(response.error) +
         held_bytes(response.encoded_updates);
}

NodePath path_of(const Request& base) {
  return visit_request(base, [](const auto& request) -> NodePath {
    if constexpr (requires { request.path; }) return request.path;
    if constexpr (requires { request.paths; }) return request.paths.empty() ? NodePath() : request.paths.front().path;
    return {};
  });
}

/// The status of one of the parts of a response: only the first opens the stream, and only the last closes it.
StreamStatus part_status(StreamStatus whole, std::size_t part, std::size_t parts) {
  if (whole == StreamStatus::initialize && part > 0) return StreamStatus::open;
  if (whole == StreamStatus::closed && part + 1 < parts) return StreamStatus::open;
  return whole;
}

/// The meta of the part that starts `offset` rows into a response: the parts after the first add their rows to
/// those before them.
StreamMeta part_meta(const StreamMeta& whole, std::uint64_t offset) {
  StreamMeta meta = whole;
  if (offset == 0) return meta;
  if (meta.mode == StreamingMode::refresh) meta.mode = StreamingMode::append;
  if (meta.modifier != StreamModifier::none) {
    meta.modifier = StreamModifier::insert;
    meta.start_index = whole.start_index + offset;
    meta.end_index = 0;
  }
  return meta;
}

}  // namespace

std::size_t held_bytes(const Request& base) {
  return visit_request(base, [](const auto& request) {
    std::size_t bytes = sizeof(request);
    if constexpr (requires { request.path; }) bytes += held_bytes(request.path);
    if constexpr (requires { request.params; }) bytes += held_bytes(request.params);
    if constexpr (requires { request.value; }) bytes += held_bytes(request.value);
    if constexpr (requires { request.sids; }) bytes += request.sids.capacity() * sizeof(request.sids.front());
    if constexpr (requires { request.paths; }) {
      bytes += request.paths.capacity() * sizeof(Subscription);
      for (const Subscription& entry : request.paths) bytes += held_bytes(entry.path);
    }
    return bytes;
  });
}

Response too_long_for(std::uint32_t rid) {
  return {.rid = rid,
          .stream = StreamStatus::closed,
          .error = Variant::MapType{{"type", make_error_code(broker_error::message_too_long).message()}}};
}

std::size_t MessageAggregateUpperLimit::held_by(const Item& item) {
  return sizeof(Item) + (item.request ? held_bytes(*item.request) : held_bytes(item.response)) +
         item.receipts.capacity() * sizeof(ValueChannel::Receipt);
}

namespace {

bool opens_stream(const Request& request) {
  return request.method == MethodType::list || request.method == MethodType::invoke;
}

}  // namespace

void MessageAggregateUpperLimit::push_back(Item&& item) {
  item.held = held_by(item);
  item.order = added_++;
  std::deque<Item>& queue = item.request ? requests_ : responses_;
  held_in(queue) += item.held;
  queue.push_back(std::move(item));
  if (const Request* request = queue.back().request.get(); request && opens_stream(*request)) {
    streams_.insert_or_assign(request->rid, &queue.back());
  }
}

bool MessageAggregateUpperLimit::withdraw(std::uint32_t rid) {
  const auto found = streams_.find(rid);
  if (found == streams_.end()) return false;
  Item& item = *found->second;
  streams_.erase(found);
  requests_held_ -= item.held;
  item = Item{.order = item.order};
  trim_requests();
  return true;
}

void MessageAggregateUpperLimit::trim_requests() {
  while (!requests_.empty() && !requests_.front().request) requests_.pop_front();
}

std::deque<MessageAggregateUpperLimit::Item>* MessageAggregateUpperLimit::oldest(bool with_requests) {
  if (!with_requests || requests_.empty()) return responses_.empty() ? nullptr : &responses_;
  if (responses_.empty()) return &requests_;
  return requests_.front().order < responses_.front().order ? &requests_ : &responses_;
}

void MessageAggregateUpperLimit::add(Message&& message) {
  for (auto& request : message.requests) {
    if (request->method == MethodType::close && withdraw(request->rid)) continue;
    const std::size_t bound = size_bound(*request);
    push_back({.rows = 0, .bytes = bound, .request = std::move(request)});
  }
  for (Response& response : message.responses) {
    const std::size_t rows = response.updates.is_array() ? response.updates.size() : 1;
    const std::size_t bound = size_bound(response);
    push_back({.rows = rows, .bytes = bound, .response = std::move(response)});
  }
}

void MessageAggregateUpperLimit::add(ValueChannel::Batch&& values) {
  const std::size_t bytes = envelope_bytes + values.rows.size();
  push_back({.rows = values.row_count,
             .bytes = bytes,
             .response = {.encoded_updates = std::move(values.rows)},
             .receipts = std::move(values.receipts)});
}

MessageAggregateUpperLimit::Aggregate MessageAggregateUpperLimit::aggregate(bool with_requests) {
  Aggregate result;
  std::size_t rows = 0;
  std::size_t bytes = 0;
  for (;;) {
    std::deque<Item>* queue = oldest(with_requests);
    while (queue && queue->front().bytes > max_item_bytes) {
      fit_front(*queue, result);
      queue = oldest(with_requests);
    }
    if (!queue) break;
    Item& item = queue->front();
    const bool fits = (rows == 0 || rows + item.rows <= max_rows) && (bytes == 0 || bytes + item.bytes <= max_bytes);
    if (!fits) break;
    rows += item.rows;
    bytes += item.bytes;
    held_in(*queue) -= item.held;
    if (item.request) {
      streams_.erase(item.request->rid);
      result.message.requests.push_back(std::move(item.request));
    } else {
      result.response_bytes += item.bytes;
      result.message.responses.push_back(std::move(item.response));
    }
    if (result.receipts.empty()) {
      result.receipts = std::move(item.receipts);
    } else {
      std::ranges::move(item.receipts, std::back_inserter(result.receipts));
    }
    queue->pop_front();
    trim_requests();
  }
  return result;
}

void MessageAggregateUpperLimit::fit_front(std::deque<Item>& queue, Aggregate& result) {
  Item item = std::move(queue.front());
  queue.pop_front();
  held_in(queue) -= item.held;
  if (item.request) streams_.erase(item.request->rid);
  const std::uint64_t order = item.order;
  const std::size_t refused = result.refusals.size();
  std::vector<Item> parts = fit(std::move(item), result);
  // A response that gave way to an error has closed its stream: what follows it on that stream goes nowhere.
  if (result.refusals.size() > refused && !result.refusals.back().is_request && result.refusals.back().rid != 0) {
    drop_responses(result.refusals.back().rid);
  }
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    part->held = held_by(*part);
    part->order = order;
    held_in(queue) += part->held;
    queue.push_front(std::move(*part));
    if (const Request* request = queue.front().request.get(); request && opens_stream(*request)) {
      streams_.insert_or_assign(request->rid, &queue.front());
    }
  }
  trim_requests();
}

MessageAggregateUpperLimit::Backlog MessageAggregateUpperLimit::largest_stream(
    const std::function<bool(std::uint32_t)>& skips) const {
  // A stream whose end waits here already costs no more than it does now.
  constexpr std::size_t ends = SIZE_MAX;
  boost::unordered_flat_map<std::uint32_t, std::size_t> held;
  for (const Item& item : responses_) {
    if (item.response.rid == 0) continue;
    std::size_t& bytes = held[item.response.rid];
    bytes = item.response.stream == StreamStatus::closed || bytes == ends ? ends : bytes + item.held;
  }
  Backlog largest;
  for (const auto& [rid, bytes] : held) {
    if (bytes != ends && bytes > largest.held && !skips(rid)) largest = {rid, bytes};
  }
  return largest;
}

void MessageAggregateUpperLimit::end_stream(std::uint32_t rid, Response&& last) {
  drop_responses(rid);
  push_back({.rows = 1, .bytes = size_bound(last), .response = std::move(last)});
}

void MessageAggregateUpperLimit::drop_responses(std::uint32_t rid) {
  std::erase_if(responses_, [&](const Item& item) {
    const bool drops = item.response.rid == rid;
    if (drops) responses_held_ -= item.held;
    return drops;
  });
}

std::vector<MessageAggregateUpperLimit::Item> MessageAggregateUpperLimit::fit(Item&& item, Aggregate& result) const {
  std::vector<Item> fitted;
  if (item.request) {
    item.bytes = encoded_size(*item.request);
    if (item.bytes <= max_item_bytes) {
      fitted.push_back(std::move(item));
    } else {
      result.refusals.push_back({item.request->rid, path_of(*item.request), true, item.bytes});
    }
    return fitted;
  }

  Response& response = item.response;
  if (!response.encoded_updates.empty()) {
    // Values: a batch that holds more than one is far below the limit.
    item.bytes = encoded_size(Response{.rid = response.rid}) + updates_member_bytes + response.encoded_updates.size();
    if (item.bytes <= max_item_bytes) {
      fitted.push_back(std::move(item));
    } else {
      const NodePath node = item.receipts.empty() ? NodePath() : item.receipts.front().source->get_path();
      result.refusals.push_back({0, node, false, item.bytes});
      // They are committed with the values after them, which the peer can only acknowledge later.
      std::ranges::move(item.receipts, std::back_inserter(result.receipts));
    }
    return fitted;
  }
  if (response.updates.is_array() && !response.updates.as_array().empty()) return split(std::move(item), result);

  item.bytes = encoded_size(response);
  if (item.bytes > max_item_bytes) {
    result.refusals.push_back({response.rid, {}, false, item.bytes});
    response = too_long_for(response.rid);
    item.bytes = encoded_size(response);
  }
  fitted.push_back(std::move(item));
  return fitted;
}

std::vector<MessageAggregateUpperLimit::Item> MessageAggregateUpperLimit::split(Item&& item, Aggregate& result) const {
  Response& whole = item.response;
  std::vector<std::string> rows;
  rows.reserve(whole.updates.size());
  for (const Variant& row : whole.updates.as_array()) rows.push_back(to_json_string(row));
  whole.updates = Variant();
  // Columns and error go with only one part each, but the room of each is reckoned as if they went with all.
  const std::size_t shell = encoded_size(whole) + updates_member_bytes;

  std::size_t longest = 0;
  for (const std::string& row : rows) longest = std::max(longest, row.size());
  std::vector<Item> parts;
  if (shell + longest > max_item_bytes) {
    result.refusals.push_back({whole.rid, {}, false, shell + longest});
    Item& refused = parts.emplace_back(1, 0, nullptr, too_long_for(whole.rid));
    refused.bytes = encoded_size(refused.response);
    return parts;
  }

  std::size_t offset = 0;
  while (offset < rows.size()) {
    Item& part = parts.emplace_back(0, shell);
    part.response = {.rid = whole.rid, .meta = part_meta(whole.meta, offset)};
    std::string& text = part.response.encoded_updates;
    // Only the rows after a part's first take a comma, so that the longest row, which fits, fits a part alone.
    for (; offset < rows.size(); ++offset, ++part.rows) {
      const std::size_t cost = rows[offset].size() + (part.rows == 0 ? 0 : 1);
      if (part.bytes + cost > max_item_bytes) break;
      if (part.rows != 0) text += ',';
      text += rows[offset];
      part.bytes += cost;
      std::string().swap(rows[offset]);
    }
  }
  parts.front().response.columns = std::move(whole.columns);
  parts.back().response.error = std::move(whole.error);
  for (std::size_t index = 0; index < parts.size(); ++index) {
    parts[index].response.stream = part_status(whole.stream, index, parts.size());
  }
  return parts;
}

}  // namespace drovan
