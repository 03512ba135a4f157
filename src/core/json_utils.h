#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/variant.h"

/// A JSON value of the wrong kind, or a misuse of the JSON library. The detail is the check that failed.
class rapidjson_runtime_error : public veltra::orn_sdk::exception {
 public:
  explicit rapidjson_runtime_error(const char* failed_check);
  ~rapidjson_runtime_error() override;
};

namespace drovan {

/// How deeply arrays and objects may nest, by where the text comes from.
enum class JsonDepth : unsigned { external = 256, own_file = 1024 };

/// Reads strict JSON, up to the first zero byte. Doubles are correctly rounded; of a repeated name the first value
/// counts. Logs what is wrong with a bad text and throws `broker_error::json_parse_error`.
Variant json_parse(std::string_view text, JsonDepth depth = JsonDepth::external);

/// Appends one compact JSON text to a buffer that outlives it.
///
/// The text is always valid UTF-8: bytes that are not become U+FFFD. A call out of place throws
/// `rapidjson_runtime_error`; after any exception the buffer is to be abandoned.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& buffer) : out_(buffer) {}

  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  /// Writes a value or, where an object expects one, a member's name.
  void String(std::string_view text);
  void Null() { Raw("null"); }
  void Bool(bool value) { Raw(value ? "true" : "false"); }
  void Int(int value) { Int64(value); }
  void Int64(std::int64_t value);
  void Uint(unsigned value) { Uint64(value); }
  void Uint64(std::uint64_t value);
  /// Throws `broker_error::json_writer_error` for infinity and NaN.
  void Double(double value);
  /// Writes a value that is JSON text already; inside an array, also several with commas between them.
  void Raw(std::string_view json);

 private:
  enum class Expect : char { root, nothing, first_item, item, first_name, name, member_value };

  void begin_value();
  void open(char bracket, Expect inside);
  void close(char bracket);

  std::string& out_;
  Expect expect_ = Expect::root;
  std::string outer_;  // what each enclosing level expects next
};

/// Writes a map with "$is" first and its other keys in byte order.
void to_json(JsonWriter& writer, const Variant& value);
std::string to_json_string(const Variant& value);

}  // namespace drovan
