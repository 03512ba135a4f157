#include "link/message_aggregate.h"

#include <iterator>

namespace drovan {
namespace {

// Upper bounds of encoded sizes, which are cheaper to find than the sizes.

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

template <class Kind>
std::size_t size_bound_as(const Request& base) {
  const auto& request = static_cast<const Kind&>(base);
  std::size_t bytes = envelope_bytes;
  if constexpr (requires { request.path; }) bytes += size_bound(request.path.to_string());
  if constexpr (requires { request.params; }) bytes += size_bound(request.params);
  if constexpr (requires { request.value; }) bytes += size_bound(request.value);
  if constexpr (requires { request.sids; }) bytes += request.sids.size() * number_bytes;
  if constexpr (requires { request.paths; }) {
    for (const Subscription& entry : request.paths) bytes += envelope_bytes + size_bound(entry.path.to_string());
  }
  return bytes;
}

std::size_t size_bound(const Request& request) {
  switch (request.method) {
    case MethodType::list:
      return size_bound_as<ListRequest>(request);
    case MethodType::invoke:
      return size_bound_as<InvokeRequest>(request);
    case MethodType::subscribe:
      return size_bound_as<SubscribeRequest>(request);
    case MethodType::unsubscribe:
      return size_bound_as<UnsubscribeRequest>(request);
    case MethodType::set:
      return size_bound_as<SetRequest>(request);
    case MethodType::remove:
      return size_bound_as<RemoveRequest>(request);
    default:
      return envelope_bytes;
  }
}

}  // namespace

void MessageAggregateUpperLimit::add(Message&& message) {
  for (auto& request : message.requests) {
    bytes_ += items_.emplace_back(0, size_bound(*request), std::move(request)).bytes;
  }
  for (Response& response : message.responses) {
    const std::size_t rows = response.updates.is_array() ? response.updates.size() : 1;
    bytes_ += items_.emplace_back(rows, size_bound(response), nullptr, std::move(response)).bytes;
  }
}

void MessageAggregateUpperLimit::add(ValueChannel::Batch&& values) {
  const std::size_t bytes = envelope_bytes + values.rows.size();
  items_.push_back(
      {values.row_count, bytes, nullptr, {.encoded_updates = std::move(values.rows)}, std::move(values.receipts)});
  bytes_ += bytes;
}

MessageAggregateUpperLimit::Aggregate MessageAggregateUpperLimit::aggregate() {
  Aggregate result;
  std::size_t rows = 0;
  std::size_t bytes = 0;
  for (; !items_.empty(); items_.pop_front()) {
    Item& item = items_.front();
    const bool fits = (rows == 0 || rows + item.rows <= max_rows) && (bytes == 0 || bytes + item.bytes <= max_bytes);
    if (!fits) break;
    rows += item.rows;
    bytes += item.bytes;
    bytes_ -= item.bytes;
    if (item.request) {
      result.message.requests.push_back(std::move(item.request));
    } else {
      result.message.responses.push_back(std::move(item.response));
    }
    if (result.receipts.empty()) {
      result.receipts = std::move(item.receipts);
    } else {
      std::ranges::move(item.receipts, std::back_inserter(result.receipts));
    }
  }
  return result;
}

}  // namespace drovan
