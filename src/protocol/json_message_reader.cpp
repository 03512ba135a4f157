/*
 * Turns the JSON text of a frame into a `Message`, and single JSON words into enum values.
 * `to_message` parses the frame into a tree and passes each request and response to a reader,
 * which moves paths and values out of that tree instead of copying them, so a moved member must
 * not be read again. `add_request` catches an `exception` from a single request, whereas an error
 * in a response, ack or msg ends the whole call.
 */
#include <algorithm>
#include <optional>
#include <span>

#include <boost/regex.hpp>

#include "protocol/json_message_converter.h"
#include "protocol/wire_words.h"

namespace drovan {
namespace {

[[noreturn]] void refuse(const std::string& detail) { throw exception(broker_error::json_parse_error, detail); }

void expect(bool holds, const char* check) {
  if (!holds) throw rapidjson_runtime_error(check);
}

// The result points into `object` and is null when the key is absent; a non-map throws.
Variant* find(Variant& object, std::string_view key) {
  expect(object.is_map(), "IsObject()");
  return object.get(key);
}

Variant& require(Variant& object, const char* key) {
  Variant* member = find(object, key);
  if (!member) refuse(std::string(key) + " attribute is missing");
  return *member;
}

// Leaves the emptied entry in the map, so a key can be taken only once. A missing key gives a
// default `Variant` and no error.
Variant take(Variant& object, std::string_view key) {
  Variant* member = find(object, key);
  return member ? std::move(*member) : Variant();
}

Variant::ArrayType& items(Variant& array) {
  expect(array.is_array(), "IsArray()");
  return array.as_array();
}

// The integer test comes first, so `as_uint` runs on integers only. The bound keeps the cast from
// dropping bits: 4294967295 passes and 4294967296 throws.
std::uint32_t read_id(const Variant& json) {
  expect(json.is_integer() && json.as_uint() <= std::numeric_limits<std::uint32_t>::max(), "data_.f.flags & kUintFlag");
  return static_cast<std::uint32_t>(json.as_uint());
}

// The index of the matching word becomes the enum's value, so a table has to list its words in
// enum order. An empty entry marks a value without a word; it is refused, or an empty JSON string
// would match it.
template <class Enum>
Enum read_word(const Variant& json, std::span<const std::string_view> words, const char* subject, const char* kind) {
  if (!json.is_string()) refuse(std::string(subject) + " is not a string");
  const auto word = std::ranges::find(words, json.as_string());
  if (word == words.end() || word->empty()) refuse(std::string("Trying to deserialize unknown ") + kind);
  return static_cast<Enum>(word - words.begin());
}

static_assert(max_path_bytes == 4096, "broker_error::path_too_long names the bound");

// Cuts the text at its first NUL and applies the bound to what is left: 4096 bytes pass and 4097
// throw.
NodePath read_path(Variant& object) {
  Variant& json = require(object, "path");
  if (!json.is_string()) refuse("path is not a string");
  std::string& text = json.as_string();
  // Without a NUL, `find` gives `npos`, which `min` turns into the full length, so nothing is cut.
  text.resize(std::min(text.find('\0'), text.size()));
  if (text.size() > max_path_bytes) throw exception(broker_error::path_too_long);
  return std::move(text);
}

// A permit that cannot be read allows nothing, so that its request is refused and answered by its node instead of
// failing the whole frame unanswered.
void read_permit(Variant& object, PermissionLevel& permit) {
  // A missing permit is not an unreadable one: `permit` keeps the value it came with.
  const Variant* json = find(object, "permit");
  if (!json) return;
  const auto word = json->is_string() ? std::ranges::find(wire_words::permissions, json->as_string())
                                      : std::ranges::end(wire_words::permissions);
  // The comparison with the end has to come first, as the end cannot be dereferenced. A permit
  // that is not a string takes the same way to `none`.
  permit = word == std::ranges::end(wire_words::permissions) || word->empty()
               ? PermissionLevel::none
               : static_cast<PermissionLevel>(word - std::ranges::begin(wire_words::permissions));
}

// A string throws `json_parse_error`, whereas a double such as 1.5 passes the first test and fails
// in `read_id` with `rapidjson_runtime_error`.
QoS read_qos(const Variant& json) {
  if (!json.is_integer() && !json.is_double()) refuse("qos is not a number");
  const std::uint32_t level = read_id(json);
  if (level > static_cast<std::uint32_t>(QoS::persistent)) refuse("Trying to deserialize unknown qos level");
  return static_cast<QoS>(level);
}

// Braces evaluate from left to right, so a bad path is reported before a bad sid.
Subscription read_subscription(Variant& object) {
  Subscription subscription{read_path(object), {}, read_id(require(object, "sid"))};
  if (const Variant* qos = find(object, "qos")) subscription.qos = read_qos(*qos);
  return subscription;
}

// One body serves all kinds in the `readers` table: each `requires` compiles its step in only
// where `Kind` has that member. With several bad members, the first one in this order decides the
// error.
template <class Kind>
std::unique_ptr<Request> read_as(Variant& object, std::uint32_t rid) {
  auto request = std::make_unique<Kind>();
  request->rid = rid;
  if constexpr (requires { request->path; }) request->path = read_path(object);
  if constexpr (requires { request->paths; }) {
    Variant& paths = require(object, "paths");
    if (!paths.is_array()) refuse("paths is not an array");
    for (Variant& entry : paths.as_array()) request->paths.push_back(read_subscription(entry));
  }
  if constexpr (requires { request->permit; }) read_permit(object, request->permit);
  if constexpr (requires { request->params; }) request->params = take(object, "params");
  if constexpr (requires { request->value; }) request->value = std::move(require(object, "value"));
  if constexpr (requires { request->sids; }) {
    Variant* sids = find(object, "sids");
    // Missing sids raise the error for a wrong JSON kind, not the one that `require` throws for a
    // missing member.
    if (!sids) throw rapidjson_runtime_error("false");
    for (const Variant& sid : items(*sids)) request->sids.push_back(read_id(sid));
  }
  return request;
}

std::unique_ptr<Request> read_request(Variant& object) {
  // In the order of `MethodType`, from `list` on.
  static constexpr std::array readers{&read_as<ListRequest>,        &read_as<InvokeRequest>, &read_as<SubscribeRequest>,
                                      &read_as<UnsubscribeRequest>, &read_as<SetRequest>,    &read_as<RemoveRequest>,
                                      &read_as<CloseRequest>};
  const Variant& rid = require(object, "rid");
  const auto method = read_word<std::size_t>(require(object, "method"), wire_words::methods, "Method", "method");
  // Index 0 has no reader, and `method - 1` would wrap round there. `read_word` refuses empty
  // entries, so the method table must keep its first entry empty. The word at index 1 picks
  // `readers[0]`, for `ListRequest`.
  return readers[method - 1](object, read_id(rid));
}

/// The rid of a request that could not be read, if it has one.
std::optional<std::uint32_t> rid_of(const Variant& object) {
  // Tests instead of calling `read_id`, because `add_request` calls this outside its `try`, where
  // a throw would fail the whole frame.
  const Variant* rid = object.is_map() ? object.get("rid") : nullptr;
  if (!rid || !rid->is_integer() || rid->as_uint() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(rid->as_uint());
}

/// A request that cannot be read is answered with an error where its rid can be read, so that its requester does
/// not wait for ever, and is dropped where it cannot; the rest of its message stands.
void add_request(Variant& object, std::vector<std::unique_ptr<Request>>& requests) {
  const std::optional<std::uint32_t> rid = rid_of(object);
  try {
    requests.push_back(read_request(object));
  } catch (const exception& failure) {
    // A rid of 0 is treated like a missing one.
    if (!rid || *rid == 0) return;
    // A rid was found, so `object` is a map here.
    const Variant* method = object.get("method");
    // A close has no answer.
    if (method && method->is_string() && method->as_string() == "close") return;
    // Takes the place of the unreadable request in the list and carries the error text.
    requests.push_back(std::make_unique<UnreadableRequest>(failure.what()));
    requests.back()->rid = *rid;
  }
}

// Searches anywhere in the text, for an insert first. `insert 5` sets the start to 5 and leaves
// `end_index` alone; `replace 3-7` sets the start to 3 and the end to 7. Group 1 is the start in
// both patterns, so it is read once, after the branches.
void read_modifier(const Variant& json, StreamMeta& meta) {
  static const boost::regex insert(R"(insert\s+(\d+))");
  static const boost::regex replace(R"(replace\s+(\d+)-(\d+))");

  if (!json.is_string()) refuse("Streaming modifier is not a string");
  // `match` keeps pointers into this text, so the string must stay unchanged until the last
  // `match.str`.
  const char* text = json.as_string().c_str();
  boost::cmatch match;
  if (boost::regex_search(text, match, insert)) {
    meta.modifier = StreamModifier::insert;
  } else if (boost::regex_search(text, match, replace)) {
    meta.modifier = StreamModifier::replace;
    meta.end_index = std::stoull(match.str(2));
  } else {
    refuse("Trying to deserialize unknown streaming modifier");
  }
  meta.start_index = std::stoull(match.str(1));
}

StreamMeta read_meta(const Variant& object) {
  if (!object.is_map()) refuse("Meta is not an object");
  StreamMeta meta;
  if (const Variant* mode = object.get("mode")) {
    meta.mode = read_word<StreamingMode>(*mode, wire_words::streaming_modes, "Streaming mode", "streaming mode");
  }
  if (const Variant* modifier = object.get("modify")) read_modifier(*modifier, meta);
  return meta;
}

// Nothing here or in `to_message` catches an error, so one bad response costs the frame its other
// parts too.
Response read_response(Variant& object) {
  Response response{read_id(require(object, "rid"))};
  if (const Variant* status = find(object, "stream")) {
    response.stream = read_word<StreamStatus>(*status, wire_words::stream_statuses, "Stream status", "stream type");
  }
  if (const Variant* meta = find(object, "meta")) response.meta = read_meta(*meta);
  response.updates = take(object, "updates");
  response.columns = take(object, "columns");
  response.error = take(object, "error");
  return response;
}

}  // namespace

// Unlike in `read_permit`, an unknown word throws here instead of becoming `none`.
void from_json(const Variant& json, PermissionLevel& level) {
  level = read_word<PermissionLevel>(json, wire_words::permissions, "Permission", "permission");
}

void from_json(const Variant& json, WireFormat& format) {
  format = read_word<WireFormat>(json, wire_words::wire_formats, "Wire format", "wire format");
}

Message JsonMessageConverter::to_message(std::string_view frame) const {
  // Drops a UTF-8 byte order mark before parsing, one byte per round, so the bytes must be listed
  // in this order.
  for (const char byte_order_mark : {'\xEF', '\xBB', '\xBF'}) {
    if (frame.starts_with(byte_order_mark)) frame.remove_prefix(1);
  }
  Variant root = json_parse(frame);

  Message message;
  // This first `find` also throws if the root is not an object. A missing ack or msg leaves the
  // default of `Message`.
  if (const Variant* ack = find(root, "ack")) message.ack = read_id(*ack);
  if (const Variant* msg = find(root, "msg")) message.msg = read_id(*msg);
  if (Variant* requests = find(root, "requests")) {
    for (Variant& request : items(*requests)) add_request(request, message.requests);
  }
  if (Variant* responses = find(root, "responses")) {
    for (Variant& response : items(*responses)) message.responses.push_back(read_response(response));
  }
  return message;
}

}  // namespace drovan
