#pragma once

// The messages of the handshake: a link posts a HandshakePayload to /conn, the broker writes a HandshakeAnswer, and
// the link reads that as a WSConnectPayload, which gives it the target of the WebSocket.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "protocol/dsid.h"

namespace drovan {

class Key;

/// "/conn" with the DsId and, unless `token` is empty, the token's hash.
std::string make_conn_target(const DsId& dsid, std::string_view token);

struct HandshakePayload {
  HandshakePayload(std::shared_ptr<const Key> key, LinkType link_type) : key(std::move(key)), link_type(link_type) {}
  /// Reads the public key and the roles. Throws network_error::http_payload_read_failed, or
  /// broker_error::rapidjson_error for a member of the wrong type.
  explicit HandshakePayload(std::string_view json);

  /// Throws network_error::http_payload_read_failed when there is no `key`.
  std::string to_str() const;

  std::shared_ptr<const Key> key;  ///< Only on the link's side.
  LinkType link_type = LinkType::both;
  bool enable_websocket_compression = false;
  std::vector<WireFormat> formats{WireFormat::json};
  std::string public_key;  ///< Only on the broker's side: as received, and not yet checked in any way.
  /// Whether the link reads the value ids of subscription rows ("valueIds"), which this system's links all do.
  bool reads_value_ids = false;
};

struct HandshakeAnswer {
  std::string to_str() const;

  std::string public_key;  ///< The link's own, as it sent it.
  std::string salt;
  std::string path;
  std::string temp_key;  ///< The public point in base64url.
};

/// The member of both the link's hello and the broker's answer by which each says that it reads the value ids of
/// subscription rows: `[sid, value, ts, id]`, and `[sid, value, ts, id, true]` for a value that it may have had
/// before. A peer that does not say so is sent rows of three.
inline constexpr std::string_view value_ids_member = "valueIds";

struct WSConnectPayload {
  /// Fills the fields that follow `json` from it. Throws network_error::websocket_payload_parse_failed, or the JSON
  /// layer's error for a member of the wrong type.
  void parse();

  /// The request target that opens the WebSocket. Throws when `temp_key` is no valid point.
  std::string connection_string(const std::shared_ptr<const Key>& key) const;

  DsId dsid;
  std::string token;
  std::string json;
  std::string ws_uri;
  std::string temp_key;
  std::string salt;
  WireFormat format = WireFormat::json;
  bool reads_value_ids = false;
};

}  // namespace drovan
