/*
 * Gives binary values their text form for JSON, and passes single responses to a requester's link
 * actor. The plain and the URL-safe base64 variants share one helper for each direction, which
 * deals with the prefix. The senders for closing and for errors only build a response;
 * `send_response` wraps it in a message of its own and makes the call.
 */
#include "protocol/protocol_utils.h"

#include "core/actor_interfaces.h"
#include "core/base64.h"
#include "core/system.h"
#include "protocol/message.h"

namespace drovan::protocol_utils {
namespace {

std::string with_prefix(std::string base64) {
  if (!base64.empty()) base64.insert(0, binary_prefix);
  return base64;
}

std::vector<unsigned char> decode_with(std::vector<unsigned char> (*decode)(std::string_view), std::string_view text) {
  // A bare prefix also counts as no bytes, though `with_prefix` never writes one. Both cases must
  // be caught here, because an empty result of `decode` below is taken to mean damaged text.
  if (text.empty() || text == binary_prefix) return {};
  if (!text.starts_with(binary_prefix)) throw exception(broker_error::base64_error, "expected binary prefix not found");
  auto bytes = decode(text.substr(binary_prefix.size()));
  if (bytes.empty()) throw exception(broker_error::base64_error, "invalid base64 text");
  return bytes;
}

}  // namespace

std::string encode_binary(std::span<const unsigned char> bytes) {
  return with_prefix(Base64Helper::encode_base64(bytes));
}

std::string url_encode_binary(std::span<const unsigned char> bytes) {
  return with_prefix(Base64Helper::url_encode_base64(bytes));
}

std::vector<unsigned char> decode_binary(std::string_view text) {
  return decode_with(Base64Helper::decode_base64, text);
}

std::vector<unsigned char> url_decode_binary(std::string_view text) {
  return decode_with(Base64Helper::url_decode_base64, text);
}

void send_response(ISystem& system, const LinkNodePath& requester, Response&& response, std::uint64_t connection) {
  Message message(std::move(response));
  message.connection = connection;
  // The link actor only queues it for its writer, so a network thread may do that.
  system.call_actor_nonblocking(requester.get_path(), &ILinkActor::send_message, std::move(message), empty_callback);
}

// Names no connection, so the response goes out on whichever one the requester has when it is
// handled.
void send_close(ISystem& system, std::uint32_t rid, const LinkNodePath& requester) {
  send_response(system, requester, {.rid = rid, .stream = StreamStatus::closed});
}

std::string error_type(const std::error_code& reason) {
  return reason == broker_error::permission_denied ? "permissionDenied" : reason.message();
}

// The error is a map with "type" as its single key, such as "permissionDenied". The same response
// closes the stream, so no `send_close` has to follow.
void send_error(ISystem& system, std::uint32_t rid, const LinkNodePath& requester, const std::string& type,
                std::uint64_t connection) {
  send_response(system, requester,
                {.rid = rid, .stream = StreamStatus::closed, .error = Variant::MapType{{"type", type}}}, connection);
}

}  // namespace drovan::protocol_utils
