/*
 * Turns a Variant into JSON text, into a RapidJSON tree, or into just the length of its text. For
 * text, to_json walks the value and calls JsonWriter, whose expect_ holds what may come next and
 * so decides whether a comma or a colon goes first. add_json_size walks the value by itself but
 * shares append_quoted and the number formatters with the writer, so a change to the punctuation
 * must be made in both walks. to_json_value builds its tree without the writer.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <initializer_list>

#include "core/json_document.h"
#include "core/utf8.h"

rapidjson_runtime_error::rapidjson_runtime_error(const char* failed_check)
    : exception(drovan::broker_error::rapidjson_error, failed_check) {}

rapidjson_runtime_error::~rapidjson_runtime_error() = default;

namespace drovan {
namespace {

using NumberText = std::array<char, 32>;

// The result points into `text` and is good only as long as that buffer. A 64-bit integer takes at
// most 20 characters, so the error code of to_chars is not looked at.
template <class Integer>
std::string_view format_integer(NumberText& text, Integer value) {
  return {text.data(), std::to_chars(text.data(), text.data() + text.size(), value).ptr};
}

/// The fewest digits that read back as `value`, laid out by RapidJSON: always with a point or an exponent.
std::string_view format_double(NumberText& text, double value) {
  char* digits = text.data();
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss.
  if (std::signbit(value)) *digits++ = '-';
  char* end = std::to_chars(digits, text.data() + text.size(), std::abs(value), std::chars_format::scientific).ptr;
  char* e = std::find(digits, end, 'e');
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const auto count = static_cast<int>(std::remove(digits, e, '.') - digits);
  // Prettify takes bare digits and a power of ten. 1234.5 arrives as 1.2345e+03, which leaves the
  // digits 12345, count 5 and exponent 3; the power is 3 + 1 - 5 = -1, and the text 1234.5.
  return {text.data(), rapidjson::internal::Prettify(digits, count, exponent + 1 - count, 324)};
}

// Bytes from 0x80 up are not plain, so that append_special gets to check them as UTF-8.
constexpr auto is_plain_byte = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

/// Stands for a text where only its length counts.
struct Length {
  std::size_t size = 0;
  void operator+=(char) { ++size; }
  void operator+=(std::string_view text) { size += text.size(); }
  void operator+=(std::initializer_list<char> text) { size += text.size(); }
  /// A number is no character.
  template <std::integral Number>
  void operator+=(Number) = delete;
};

/// Appends the character at the start of `text`, which is not plain ASCII, and returns how many bytes it took.
template <class Out>
std::size_t append_special(Out& out, std::string_view text) {
  // Parallel strings: a character found in the first is written as a backslash and the letter at
  // the same index of the second.
  constexpr std::string_view short_escapes = "\"\\\b\t\n\f\r";
  constexpr std::string_view short_letters = "\"\\btnfr";
  constexpr std::string_view hex = "0123456789ABCDEF";

  const auto byte = static_cast<unsigned char>(text.front());
  if (const std::size_t index = short_escapes.find(text.front()); index != std::string_view::npos) {
    out += {'\\', short_letters[index]};
  } else if (byte < 0x20) {
    out += {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
  } else if (const std::size_t length = utf8_sequence_length(text); length > 0) {
    out += text.substr(0, length);
    return length;
  } else {
    // Writes U+FFFD for a byte that starts no accepted sequence. Only that byte is consumed, so
    // the scan goes on at the next one.
    out += "\xEF\xBF\xBD";
  }
  return 1;
}

// Copies each run of plain bytes in one piece and leaves the byte that ends it to append_special,
// which takes at least one, so the loop ends. With Length as Out the same code counts: a"b gives
// 6, for two quotes, two plain characters and a two-character escape.
template <class Out>
void append_quoted(Out& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const auto special = std::ranges::find_if_not(text, [](unsigned char byte) { return is_plain_byte[byte]; });
    const auto plain = static_cast<std::size_t>(special - text.begin());
    out += text.substr(0, plain);
    text.remove_prefix(plain);
    if (!text.empty()) text.remove_prefix(append_special(out, text));
  }
  out += '"';
}

void write_map(JsonWriter& writer, const Variant::MapType& map) {
  const auto write_member = [&writer](const auto& member) {
    writer.String(member.first);
    to_json(writer, member.second);
  };
  writer.StartObject();
  // "$is" goes out ahead of the other members, whatever its place in the map; the loop then passes
  // over it.
  const auto profile = map.find("$is");
  if (profile != map.end()) write_member(*profile);
  for (auto member = map.begin(); member != map.end(); ++member) {
    if (member != profile) write_member(*member);
  }
  writer.EndObject();
}

/// Adds the length of `value` to `size`, and stops once `size` exceeds `limit`.
void add_json_size(const Variant& value, std::size_t limit, Length& size) {
  NumberText text;
  switch (value.get_type()) {
    case VariantType::null:
      return size += "null";
    case VariantType::bool_:
      return size += value.as_bool() ? "true" : "false";
    case VariantType::int_:
      return size += format_integer(text, value.as_int());
    case VariantType::uint:
      return size += format_integer(text, value.as_uint());
    case VariantType::double_:
      return size += format_double(text, value.as_double());
    case VariantType::string:
      return append_quoted(size, value.as_string());
    case VariantType::map:
      // n members need 2 braces, n colons and n - 1 commas, 2n + 1 in all; for an empty map that
      // would give 1, hence the floor of 2. {"a":1} counts 3 here, 3 for the key and 1 for the
      // number: 7.
      size.size += std::max<std::size_t>(2, 2 * value.as_map().size() + 1);  // braces, colons and commas
      for (const auto& [key, item] : value.as_map()) {
        // Checked ahead of each member, so that a huge value is not walked to its end.
        if (size.size > limit) return;
        append_quoted(size, key);
        add_json_size(item, limit, size);
      }
      return;
    case VariantType::array:
      size.size += std::max<std::size_t>(2, value.as_array().size() + 1);  // brackets and commas
      for (const Variant& item : value.as_array()) {
        if (size.size > limit) return;
        add_json_size(item, limit, size);
      }
      return;
  }
}

}  // namespace

// Moves the state past the value about to be written and puts out the separator it needs. A second
// root value, or anything but a string where a name belongs, ends in an exception.
void JsonWriter::begin_value() {
  switch (expect_) {
    case Expect::root:
      expect_ = Expect::nothing;
      return;
    case Expect::first_item:
      expect_ = Expect::item;
      return;
    case Expect::item:
      out_ += ',';
      return;
    case Expect::member_value:
      out_ += ':';
      expect_ = Expect::name;
      return;
    case Expect::first_name:
    case Expect::name:
      throw rapidjson_runtime_error("type == kStringType");
    case Expect::nothing:
      throw rapidjson_runtime_error("!hasRoot_");
  }
}

void JsonWriter::open(char bracket, Expect inside) {
  begin_value();
  // begin_value has already moved on, so the state saved here is the one that holds after the
  // whole container: name, for a container that is a member's value. close restores it.
  outer_ += static_cast<char>(std::exchange(expect_, inside));
  out_ += bracket;
}

void JsonWriter::close(char bracket) {
  if (outer_.empty()) throw rapidjson_runtime_error("level_stack_.GetSize() >= sizeof(Level)");
  const bool in_array = expect_ == Expect::first_item || expect_ == Expect::item;
  if (bracket == ']' && !in_array) throw rapidjson_runtime_error("level_stack_.template Top<Level>()->inArray");
  if (bracket == '}' && in_array) throw rapidjson_runtime_error("!level_stack_.template Top<Level>()->inArray");
  expect_ = static_cast<Expect>(outer_.back());
  outer_.pop_back();
  out_ += bracket;
}

void JsonWriter::StartObject() { open('{', Expect::first_name); }
void JsonWriter::EndObject() { close('}'); }
void JsonWriter::StartArray() { open('[', Expect::first_item); }
void JsonWriter::EndArray() { close(']'); }

void JsonWriter::String(std::string_view text) {
  if (expect_ == Expect::first_name || expect_ == Expect::name) {
    // The first name takes no comma. The colon is left to begin_value, when the member's value
    // comes.
    if (std::exchange(expect_, Expect::member_value) == Expect::name) out_ += ',';
  } else {
    begin_value();
  }
  append_quoted(out_, text);
}

void JsonWriter::Int64(std::int64_t value) {
  NumberText text;
  Raw(format_integer(text, value));
}

void JsonWriter::Uint64(std::uint64_t value) {
  NumberText text;
  Raw(format_integer(text, value));
}

void JsonWriter::Double(double value) {
  // JSON has no notation for infinity or NaN. Throwing ahead of Raw leaves the text and the state
  // as they were.
  if (!std::isfinite(value)) throw exception(broker_error::json_writer_error, "Double");
  NumberText text;
  Raw(format_double(text, value));
}

// Puts `json` in as one value without looking at it: the caller must pass a single complete JSON
// value.
void JsonWriter::Raw(std::string_view json) {
  begin_value();
  out_ += json;
}

// Recurses with the nesting of the value, through write_map for maps. An exception on the way
// leaves the text written so far in place.
void to_json(JsonWriter& writer, const Variant& value) {
  switch (value.get_type()) {
    case VariantType::null:
      return writer.Null();
    case VariantType::bool_:
      return writer.Bool(value.as_bool());
    case VariantType::int_:
      return writer.Int64(value.as_int());
    case VariantType::uint:
      return writer.Uint64(value.as_uint());
    case VariantType::double_:
      return writer.Double(value.as_double());
    case VariantType::string:
      return writer.String(value.as_string());
    case VariantType::map:
      return write_map(writer, value.as_map());
    case VariantType::array:
      writer.StartArray();
      for (const Variant& item : value.as_array()) to_json(writer, item);
      return writer.EndArray();
  }
}

std::string to_json_string(const Variant& value) {
  std::string text;
  JsonWriter writer(text);
  to_json(writer, value);
  return text;
}

// Strings are copied into memory of `allocator`, so the result may outlive `value` but not the
// allocator. Members keep the map's order, "$is" included.
rapidjson::Value to_json_value(rapidjson::Document::AllocatorType& allocator, const Variant& value) {
  rapidjson::Value json;
  switch (value.get_type()) {
    case VariantType::null:
      break;
    case VariantType::bool_:
      json.SetBool(value.as_bool());
      break;
    case VariantType::int_:
      json.SetInt64(value.as_int());
      break;
    case VariantType::uint:
      json.SetUint64(value.as_uint());
      break;
    case VariantType::double_:
      json.SetDouble(value.as_double());
      break;
    case VariantType::string:
      json.SetString(value.as_string(), allocator);
      break;
    case VariantType::map:
      json.SetObject();
      for (const auto& [key, item] : value.as_map()) {
        json.AddMember(rapidjson::Value(key, allocator), to_json_value(allocator, item), allocator);
      }
      break;
    case VariantType::array:
      json.SetArray();
      for (const Variant& item : value.as_array()) json.PushBack(to_json_value(allocator, item), allocator);
      break;
  }
  return json;
}

}  // namespace drovan

// A result of at most `limit` is the whole length. A larger one says only that the text is too
// long, since the count may have stopped early.
std::size_t veltra::orn_sdk::json_size(const Variant& value, std::size_t limit) {
  drovan::Length size;
  drovan::add_json_size(value, limit, size);
  return size.size;
}
