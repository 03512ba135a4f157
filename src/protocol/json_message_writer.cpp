/*
 * Writes a `Message` as JSON text, member by member into one string, with no tree in between.
 * `from_message` starts at the message, and the overloads of `to_json` call one another down to
 * ids, paths and words. An enum value without a word throws in the middle of the writing and
 * leaves the text incomplete; `from_message` then loses it with its local string.
 */
#include <span>

#include "protocol/json_message_converter.h"
#include "protocol/wire_words.h"

namespace drovan {
namespace {

// The reverse of `read_word`: the enum's value is the index. The bound is tested before the table
// is read, and a negative value fails it too, since the cast makes it huge.
template <class Enum>
std::string_view word_for(Enum value, std::span<const std::string_view> words, const char* kind) {
  const auto index = static_cast<std::size_t>(value);
  if (index < words.size() && !words[index].empty()) return words[index];
  throw exception(broker_error::json_convert_error, std::string("Trying to serialize unknown ") + kind);
}

// These overloads must stand above the templates that call them: argument-dependent lookup does
// not reach into an unnamed namespace, so a template finds only those declared before it.
void to_json(JsonWriter& writer, std::uint32_t id) { writer.Uint(id); }
void to_json(JsonWriter& writer, std::string_view text) { writer.String(text); }
void to_json(JsonWriter& writer, const NodePath& path) { writer.String(path.to_string()); }
// The pointer must not be null.
void to_json(JsonWriter& writer, const std::unique_ptr<Request>& request) { to_json(writer, *request); }
void to_json(JsonWriter& writer, const Subscription& subscription);
void to_json(JsonWriter& writer, const StreamMeta& meta);

template <class Item>
void to_json(JsonWriter& writer, const std::vector<Item>& items) {
  writer.StartArray();
  for (const Item& item : items) to_json(writer, item);
  writer.EndArray();
}

template <class Value>
void write_member(JsonWriter& writer, std::string_view name, const Value& value) {
  writer.String(name);
  to_json(writer, value);
}

void to_json(JsonWriter& writer, const Subscription& subscription) {
  writer.StartObject();
  write_member(writer, "path", subscription.path);
  write_member(writer, "sid", subscription.sid);
  // The cast picks the overload for ids, so the qos goes out as a number, which `read_qos`
  // demands.
  write_member(writer, "qos", static_cast<std::uint32_t>(subscription.qos));
  writer.EndObject();
}

void to_json(JsonWriter& writer, const StreamMeta& meta) {
  writer.StartObject();
  if (meta.mode != StreamingMode::none) {
    write_member(writer, "mode", word_for(meta.mode, wire_words::streaming_modes, "streaming mode"));
  }
  if (meta.modifier != StreamModifier::none) {
    const std::string start = std::to_string(meta.start_index);
    writer.String("modify");
    // Start 3 and end 7 give `insert 3` or `replace 3-7`, the forms that `read_modifier` searches
    // for.
    writer.String(meta.modifier == StreamModifier::insert ? "insert " + start
                                                          : "replace " + start + '-' + std::to_string(meta.end_index));
  }
  writer.EndObject();
}

template <class Kind>
void write_as(JsonWriter& writer, const Request& base) {
  // The cast is unchecked. `request.method` chose this function, so it has to agree with the
  // object's real type.
  const auto& request = static_cast<const Kind&>(base);
  if constexpr (requires { request.path; }) write_member(writer, "path", request.path);
  write_member(writer, "rid", request.rid);
  if constexpr (requires { request.permit; }) {
    // On reading, a missing permit leaves the value that a new request starts with, so that value
    // has to be `config` for the permit to survive the trip.
    if (request.permit != PermissionLevel::config) write_member(writer, "permit", request.permit);
  }
  if constexpr (requires { request.params; }) write_member(writer, "params", request.params);
  if constexpr (requires { request.paths; }) write_member(writer, "paths", request.paths);
  if constexpr (requires { request.sids; }) write_member(writer, "sids", request.sids);
  if constexpr (requires { request.value; }) write_member(writer, "value", request.value);
}

}  // namespace

void to_json(JsonWriter& writer, PermissionLevel level) {
  writer.String(word_for(level, wire_words::permissions, "permission"));
}

void to_json(JsonWriter& writer, const Request& request) {
  // In the order of `MethodType`, from `list` on.
  static constexpr std::array writers{
      &write_as<ListRequest>, &write_as<InvokeRequest>, &write_as<SubscribeRequest>, &write_as<UnsubscribeRequest>,
      &write_as<SetRequest>,  &write_as<RemoveRequest>, &write_as<CloseRequest>};
  writer.StartObject();
  // Comes before the table access because it throws for a method without a word. Value 1 then
  // picks `writers[0]`.
  write_member(writer, "method", word_for(request.method, wire_words::methods, "request type"));
  writers[static_cast<std::size_t>(request.method) - 1](writer, request);
  writer.EndObject();
}

void to_json(JsonWriter& writer, const Response& response) {
  writer.StartObject();
  write_member(writer, "rid", response.rid);
  if (response.stream != StreamStatus::none) {
    write_member(writer, "stream", word_for(response.stream, wire_words::stream_statuses, "stream type"));
  }
  if (response.meta.mode != StreamingMode::none || response.meta.modifier != StreamModifier::none) {
    write_member(writer, "meta", response.meta);
  }
  // `encoded_updates` wins over `updates`. It has to hold the finished JSON of the array's items,
  // with commas between them but no outer brackets: `[1,2],[3,4]` comes out as `[[1,2],[3,4]]`.
  if (!response.encoded_updates.empty()) {
    writer.String("updates");
    writer.StartArray();
    writer.Raw(response.encoded_updates);
    writer.EndArray();
  } else if (!response.updates.is_null()) {
    write_member(writer, "updates", response.updates);
  }
  if (!response.columns.is_null()) write_member(writer, "columns", response.columns);
  if (!response.error.is_null()) write_member(writer, "error", response.error);
  writer.EndObject();
}

void to_json(JsonWriter& writer, const Message& message) {
  writer.StartObject();
  // With msg 0 the frame is just `{}`: ack, requests and responses are left out even if they are
  // set.
  if (message.msg != 0) {
    write_member(writer, "msg", message.msg);
    if (message.ack != 0) write_member(writer, "ack", message.ack);
    if (!message.requests.empty()) write_member(writer, "requests", message.requests);
    if (!message.responses.empty()) write_member(writer, "responses", message.responses);
  }
  writer.EndObject();
}

std::string JsonMessageConverter::from_message(const Message& message) const {
  // An estimate that spares the string from growing step by step. Two responses with 1000 and 0
  // encoded bytes reserve 128 + 1032 + 32 = 1192. Requests and plain `updates` are not counted;
  // the string still grows if they need more.
  std::size_t expected_size = 128;
  for (const Response& response : message.responses) expected_size += response.encoded_updates.size() + 32;

  std::string frame;
  frame.reserve(expected_size);
  JsonWriter writer(frame);
  to_json(writer, message);
  return frame;
}

}  // namespace drovan
