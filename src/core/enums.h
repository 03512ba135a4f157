#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::orn_sdk {

/// What a requester may do with a node. Each level includes those before it; nobody is granted `never`.
enum class PermissionLevel { none, list, read, write, config, never };

/// The permission that setting a node's value takes.
enum class Writable { never, write, config };

/// The type of a node's value. Files and the wire carry its word, never its number.
enum class ValueType { none, number, string, bool_, map, array, time, enum_, binary, dynamic };

/// The quality of service of a subscription.
enum class QoS : std::uint8_t { none, volatile_, durable, persistent };

/// The roles of a link, a set of two bits.
enum class LinkType { none, requester, responder, both };

/// What is kept of a node across restarts.
enum class SerializationMode { none, node, node_and_value };

/// Whether a node was created by the running program or restored at start-up.
enum class NodeCreationContext { runtime, initialization };

constexpr LinkType operator|(LinkType a, LinkType b) {
  return static_cast<LinkType>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr LinkType operator&(LinkType a, LinkType b) {
  return static_cast<LinkType>(static_cast<int>(a) & static_cast<int>(b));
}

/// The roles of the other end of a connection.
constexpr LinkType inverse(LinkType type) {
  if (type == LinkType::none || type == LinkType::both) return type;
  return type == LinkType::requester ? LinkType::responder : LinkType::requester;
}

/// The higher of two levels.
constexpr PermissionLevel operator|(PermissionLevel a, PermissionLevel b) { return a < b ? b : a; }

std::ostream& operator<<(std::ostream& out, PermissionLevel level);
std::ostream& operator<<(std::ostream& out, QoS qos);
std::ostream& operator<<(std::ostream& out, LinkType type);

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::LinkType;
using veltra::orn_sdk::NodeCreationContext;
using veltra::orn_sdk::PermissionLevel;
using veltra::orn_sdk::QoS;
using veltra::orn_sdk::SerializationMode;
using veltra::orn_sdk::ValueType;
using veltra::orn_sdk::Writable;

enum class MethodType { none, list, invoke, subscribe, unsubscribe, set, remove, close };

enum class WireFormat { none, json, msgpack };

std::ostream& operator<<(std::ostream& out, MethodType method);

/// Reads a `$type` word; `none` if it is unknown. `labels` receives what stands in the brackets of a bool or an enum.
ValueType string_to_value_type(std::string_view text, std::string& labels);
/// Splits at every comma. Nothing is trimmed, and empty items stay.
std::vector<std::string> split_labels(std::string_view labels);
/// `never` for an unknown word.
Writable writable_from_string(std::string_view text);
/// Throws `broker_error::invalid_permission_level` for an unknown word.
PermissionLevel permission_level_from_string(std::string_view text);

/// The protocol's words. Each throws for a value that has none, `ValueType::none` and `WireFormat::none` included.
std::string value_type_to_string(ValueType type, std::string_view labels);
std::string to_string(Writable writable);
std::string permission_level_to_string(PermissionLevel level);
std::string wire_format_to_string(WireFormat format);

}  // namespace drovan
