#include "transport/handshake.h"

#include "core/base64.h"
#include "core/json_utils.h"
#include "core/logging.h"
#include "core/version.h"
#include "protocol/key.h"
#include "protocol/token_hash.h"

namespace drovan {
namespace {

/// A JSON object from the peer, whose faults are reported with one code.
class PeerObject {
 public:
  PeerObject(std::string_view json, network_error failure, const std::string& name) : failure_(failure) {
    try {
      object_ = json_parse(json);
    } catch (const exception& error) {
      if (error.code() != broker_error::json_parse_error) throw;
    }
    if (!object_.is_map()) throw exception(failure, name + " is not a valid JSON object");
  }

  const Variant* find(std::string_view name) const { return object_.get(name); }

  const Variant& require(const std::string& name) const {
    const Variant* member = find(name);
    if (!member) throw exception(failure_, name + " attribute is missing");
    return *member;
  }

 private:
  Variant object_;
  network_error failure_;
};

const std::string& string_of(const Variant& member) {
  if (!member.is_string()) throw rapidjson_runtime_error("IsString()");
  return member.as_string();
}

bool bool_of(const Variant& member) {
  if (!member.is_bool()) throw rapidjson_runtime_error("IsBool()");
  return member.as_bool();
}

WireFormat format_of(const Variant& member) {
  if (!member.is_string()) throw exception(broker_error::json_parse_error, "Wire format is not a string");
  for (const WireFormat format : {WireFormat::json, WireFormat::msgpack}) {
    if (member.as_string() == wire_format_to_string(format)) return format;
  }
  throw exception(broker_error::json_parse_error, "Trying to deserialize unknown wire format");
}

void write_text(JsonWriter& writer, std::string_view name, std::string_view text) {
  writer.String(name);
  writer.String(text);
}

void write_flag(JsonWriter& writer, std::string_view name, bool flag) {
  writer.String(name);
  writer.Bool(flag);
}

std::string token_parameter(const DsId& dsid, std::string_view token) {
  return token.empty() ? "" : "&token=" + TokenHash::generate(token, dsid);
}

}  // namespace

std::string make_conn_target(const DsId& dsid, std::string_view token) {
  return "/conn?dsId=" + dsid.get_id() + token_parameter(dsid, token);
}

HandshakePayload::HandshakePayload(std::string_view json) {
  const PeerObject object(json, network_error::http_payload_read_failed, "handshake payload");
  public_key = string_of(object.require("publicKey"));
  if (public_key.empty()) throw exception(network_error::http_payload_read_failed, "publicKey is empty");
  const Variant& responder = object.require("isResponder");
  const bool requester = bool_of(object.require("isRequester"));
  if (requester != bool_of(responder)) link_type = requester ? LinkType::requester : LinkType::responder;
  const Variant* ids = object.find(value_ids_member);
  reads_value_ids = ids && ids->is_bool() && ids->as_bool();
}

std::string HandshakePayload::to_str() const {
  if (!key) throw exception(network_error::http_payload_read_failed, "Calling to_str without key object");
  std::string json;
  JsonWriter writer(json);
  writer.StartObject();
  write_text(writer, "publicKey", Base64Helper::url_encode_base64(key->get_public_key_part()));
  write_flag(writer, "isRequester", (link_type & LinkType::requester) != LinkType::none);
  write_flag(writer, "isResponder", (link_type & LinkType::responder) != LinkType::none);
  writer.String("linkData");
  writer.Raw("{}");
  write_text(writer, "version", version::protocol);
  writer.String("formats");
  writer.StartArray();
  for (const WireFormat format : formats) writer.String(wire_format_to_string(format));
  writer.EndArray();
  write_flag(writer, "enableWebSocketCompression", enable_websocket_compression);
  write_flag(writer, value_ids_member, true);
  writer.EndObject();
  return json;
}

std::string HandshakeAnswer::to_str() const {
  std::string json;
  JsonWriter writer(json);
  writer.StartObject();
  write_text(writer, "wsUri", "/ws");
  write_text(writer, "publicKey", public_key);
  write_text(writer, "salt", salt);
  write_text(writer, "path", path);
  write_text(writer, "format", wire_format_to_string(WireFormat::json));
  write_text(writer, "tempKey", temp_key);
  write_text(writer, "version", version::protocol);
  write_flag(writer, value_ids_member, true);
  writer.EndObject();
  return json;
}

void WSConnectPayload::parse() {
  const PeerObject object(json, network_error::websocket_payload_parse_failed, "Handshake response");
  const Variant& uri = object.require("wsUri");
  if (const Variant* member = object.find("salt")) {
    salt = string_of(*member);
  } else {
    SYLVAN_DEBUG(l1, "WSConnectPayload", "Salt attribute is missing. No authentication will be performed.");
  }
  if (const Variant* member = object.find("tempKey")) {
    temp_key = string_of(*member);
  } else {
    SYLVAN_DEBUG(l1, "WSConnectPayload", "tempKey attribute is missing. No authentication will be performed.");
  }
  if (const Variant* member = object.find("format")) format = format_of(*member);
  const Variant* ids = object.find(value_ids_member);
  reads_value_ids = ids && ids->is_bool() && ids->as_bool();
  ws_uri = string_of(uri);
}

std::string WSConnectPayload::connection_string(const std::shared_ptr<const Key>& key) const {
  std::string target = ws_uri + "?dsId=" + dsid.get_id();
  SYLVAN_DEBUG(l1, "WSConnectPayload", "Connect string", target);
  if (salt.empty() || temp_key.empty()) {
    SYLVAN_DEBUG(l1, "WSConnectPayload", "Not performing auth");
  } else {
    target += "&auth=" + key->auth(Base64Helper::url_decode_base64(temp_key), salt);
  }
  return target + token_parameter(dsid, token);
}

}  // namespace drovan
