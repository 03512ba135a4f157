#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/node_path.h"
#include "core/variant.h"
#include "protocol/responses.h"

namespace drovan {

struct Subscription {
  NodePath path;
  /// Not on the wire: empty after decoding.
  LinkNodePath subscriber;
  std::uint32_t sid = std::numeric_limits<std::uint32_t>::max();
  QoS qos = QoS::none;

  bool operator==(const Subscription&) const = default;
};

/// `method` says which of the classes below a request is.
struct Request {
  virtual ~Request() = default;

  /// Chosen by the requester; it names the stream of responses.
  std::uint32_t rid = 0;
  const MethodType method;

 protected:
  explicit Request(MethodType method) : method(method) {}
};

/// In every request, `permit` is the highest permission level that the requester lets it use.
struct ListRequest final : Request {
  ListRequest() : Request(MethodType::list) {}
  NodePath path;
  PermissionLevel permit = PermissionLevel::config;
};

struct InvokeRequest final : Request {
  InvokeRequest() : Request(MethodType::invoke) {}
  NodePath path;
  PermissionLevel permit = PermissionLevel::config;
  Variant params;
};

struct SubscribeRequest final : Request {
  SubscribeRequest() : Request(MethodType::subscribe) {}
  std::vector<Subscription> paths;
  PermissionLevel permit = PermissionLevel::config;
};

struct UnsubscribeRequest final : Request {
  UnsubscribeRequest() : Request(MethodType::unsubscribe) {}
  std::vector<std::uint32_t> sids;
};

struct SetRequest final : Request {
  SetRequest() : Request(MethodType::set) {}
  NodePath path;
  PermissionLevel permit = PermissionLevel::config;
  Variant value;
};

/// `path` names a config or an attribute.
struct RemoveRequest final : Request {
  RemoveRequest() : Request(MethodType::remove) {}
  NodePath path;
  PermissionLevel permit = PermissionLevel::config;
};

/// Closes the stream of `rid`.
struct CloseRequest final : Request {
  CloseRequest() : Request(MethodType::close) {}
};

/// A request whose rid could be read but not the rest: its responder answers it with `reason` as the error.
struct UnreadableRequest final : Request {
  explicit UnreadableRequest(std::string reason) : Request(MethodType::none), reason(std::move(reason)) {}
  std::string reason;
};

enum class StreamingMode : std::uint32_t { none, refresh, append, stream };

struct StreamMeta {
  StreamingMode mode = StreamingMode::none;
  StreamModifier modifier = StreamModifier::none;
  std::uint64_t start_index = 0;
  /// Only for `replace`: the last row.
  std::uint64_t end_index = 0;

  bool operator==(const StreamMeta&) const = default;
};

/// A field that is `none` or null is left off the wire.
struct Response {
  /// 0 is the stream of subscription values.
  std::uint32_t rid = 0;
  StreamStatus stream = StreamStatus::none;
  StreamMeta meta;
  Variant columns;
  Variant updates;
  Variant error;
  /// Only for sending, in place of `updates`: rows that are JSON text already, with commas between them.
  std::string encoded_updates;
};

struct Message {
  Message() = default;
  /// A message that holds only `response`.
  explicit Message(Response response) { responses.push_back(std::move(response)); }
  Message(Message&&) = default;
  Message& operator=(Message&&) = default;

  /// A message whose id is 0 is written as `{}`, whatever it holds.
  std::uint32_t msg = 0;
  /// The id of a message that has been received, or 0.
  std::uint32_t ack = 0;
  std::vector<std::unique_ptr<Request>> requests;
  std::vector<Response> responses;
  /// Not 0: the connection whose requests the responses answer (`ILinkActor::connection`). Not on the wire.
  std::uint64_t connection = 0;
};

/// Calls `visit` with `request` as the class that its method names, so that it can test for fields with `requires`;
/// a request without a method is passed as the base class.
template <class Visit>
decltype(auto) visit_request(const Request& request, Visit&& visit) {
  switch (request.method) {
    case MethodType::list:
      return visit(static_cast<const ListRequest&>(request));
    case MethodType::invoke:
      return visit(static_cast<const InvokeRequest&>(request));
    case MethodType::subscribe:
      return visit(static_cast<const SubscribeRequest&>(request));
    case MethodType::unsubscribe:
      return visit(static_cast<const UnsubscribeRequest&>(request));
    case MethodType::set:
      return visit(static_cast<const SetRequest&>(request));
    case MethodType::remove:
      return visit(static_cast<const RemoveRequest&>(request));
    case MethodType::close:
      return visit(static_cast<const CloseRequest&>(request));
    default:
      return visit(request);
  }
}

/// Between a response on the wire and what a requester's callback gets.
veltra::orn_sdk::ListResponse to_list_response(Response&& response);
InvokeResponse to_invoke_response(Response&& response);
Response to_response(std::uint32_t rid, InvokeResponse&& response);

}  // namespace drovan
