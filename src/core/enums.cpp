/*
 * Converts enumerations to words and back through constant tables in which a word's position is
 * its enumerator's number. Reading searches a table and casts the index found; writing casts the
 * value to an index and picks the word. The `printed_` tables serve the stream operators, which
 * print nothing for a value without a word, whereas the functions that return strings throw. An
 * enumeration and its tables must change together, since a shifted entry still compiles but gives
 * the wrong word.
 */
#include "core/enums.h"

#include <algorithm>
#include <ostream>
#include <span>

#include "core/error.h"

namespace drovan {
namespace {

/// The words of an enumeration, indexed by its values.
using Words = std::span<const std::string_view>;

constexpr std::string_view permission_words[] = {"none", "list", "read", "write", "config", "never"};
constexpr std::string_view writable_words[] = {"never", "write", "config"};
constexpr std::string_view wire_format_words[] = {"", "json", "msgpack"};
constexpr std::string_view value_type_words[] = {"",      "number", "string", "bool",   "map",
                                                 "array", "time",   "enum",   "binary", "dynamic"};

constexpr std::string_view printed_permissions[] = {"None", "List", "Read", "Write", "Config", "Never"};
constexpr std::string_view printed_qos[] = {"None", "Volatile", "Durable", "Persistent"};
// The position 3 is `both`, the result of `requester | responder`, or 1 | 2.
constexpr std::string_view printed_link_types[] = {"None", "Requester", "Responder", "Requester/Responder"};
constexpr std::string_view printed_methods[] = {"none",        "list", "invoke", "subscribe",
                                                "unsubscribe", "set",  "remove", "close"};

template <typename Enum>
std::string_view word_of(Enum value, Words words) {
  // A negative value wraps to a huge index here and so fails the bounds check below.
  const auto index = static_cast<std::size_t>(value);
  return index < words.size() ? words[index] : std::string_view();
}

template <typename Enum>
std::string required_word(Enum value, Words words, std::error_code code, const std::string& what) {
  const auto word = word_of(value, words);
  // Empty covers two cases: a number past the end of the table, and a placeholder such as the
  // first entry of wire_format_words.
  if (word.empty())
    throw exception(code, "Cannot convert unknown " + what + " " + std::to_string(static_cast<int>(value)));
  return std::string(word);
}

/// The first value for an unknown word.
template <typename Enum>
Enum value_of(std::string_view word, Words words) {
  const auto found = std::ranges::find(words, word);
  return static_cast<Enum>(found == words.end() ? 0 : found - words.begin());
}

}  // namespace

std::ostream& operator<<(std::ostream& out, MethodType method) { return out << word_of(method, printed_methods); }

ValueType string_to_value_type(std::string_view text, std::string& labels) {
  if (text.starts_with("enum[") || text.starts_with("bool[")) {
    const auto type = text.starts_with("enum") ? ValueType::enum_ : ValueType::bool_;
    // Both prefixes have five characters. `enum[a,b]` becomes `a,b]`, and dropping the last
    // character leaves `a,b`. For a bare `enum[`, size() - 1 wraps to the largest size, and labels
    // ends up empty.
    text.remove_prefix(5);
    labels = text.substr(0, text.size() - 1);
    return type;
  }
  labels.clear();
  // A bare `enum` gives `none` although the table has that word, because the type is accepted only
  // with brackets. A bare `bool` is valid and has no labels.
  return text == "enum" ? ValueType::none : value_of<ValueType>(text, value_type_words);
}

std::vector<std::string> split_labels(std::string_view labels) {
  // Starting with one item means that empty input gives one empty string, and `a,,b` gives `a`, an
  // empty item and `b`.
  std::vector<std::string> items(1);
  for (const char c : labels) {
    if (c == ',') {
      items.emplace_back();
    } else {
      items.back() += c;
    }
  }
  return items;
}

Writable writable_from_string(std::string_view text) { return value_of<Writable>(text, writable_words); }

PermissionLevel permission_level_from_string(std::string_view text) {
  const auto level = value_of<PermissionLevel>(text, permission_words);
  // value_of gives `none` both for the word `none` and for an unknown one. Converting back tells
  // them apart: `foo` comes back as `none`, which differs, and throws.
  if (word_of(level, permission_words) != text)
    throw exception(broker_error::invalid_permission_level, std::string(text));
  return level;
}

std::string value_type_to_string(ValueType type, std::string_view labels) {
  if (type == ValueType::none)
    throw exception(node_error::value_type_conversion_error, "Cannot convert empty value type to string");
  auto word = required_word(type, value_type_words, node_error::value_type_conversion_error, "value type");
  // An enum keeps its brackets even without labels, as `enum[]`, because string_to_value_type
  // reads a bare `enum` as `none`. Labels passed with other types are ignored.
  if (type == ValueType::enum_ || (type == ValueType::bool_ && !labels.empty()))
    word.append("[").append(labels).append("]");
  return word;
}

std::string to_string(Writable writable) {
  return required_word(writable, writable_words, broker_error::invalid_writable, "writable");
}

std::string permission_level_to_string(PermissionLevel level) {
  return required_word(level, permission_words, broker_error::invalid_permission_format, "permission level");
}

std::string wire_format_to_string(WireFormat format) {
  if (format == WireFormat::none)
    throw exception(broker_error::invalid_wire_format, "Cannot convert unknown wire format to string");
  return required_word(format, wire_format_words, broker_error::invalid_wire_format, "wire format");
}

}  // namespace drovan

namespace veltra::orn_sdk {

// These operators stand in the namespace of their enumerations, so that argument-dependent lookup
// finds them from other namespaces.
std::ostream& operator<<(std::ostream& out, PermissionLevel level) {
  return out << drovan::word_of(level, drovan::printed_permissions);
}
std::ostream& operator<<(std::ostream& out, QoS qos) { return out << drovan::word_of(qos, drovan::printed_qos); }
std::ostream& operator<<(std::ostream& out, LinkType type) {
  return out << drovan::word_of(type, drovan::printed_link_types);
}

}  // namespace veltra::orn_sdk
