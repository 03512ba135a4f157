/*
 * Parses JSON into variants or RapidJSON documents by one shared path, so both accept the same
 * texts and fail alike. RapidJSON's reader sends its events to CheckedEvents, which limits
 * nesting, converts numbers and passes the results on to a builder, either a VariantBuilder or the
 * document itself. Errors travel as an optional JsonError, which the throwing entry points turn
 * into an exception.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/json_document.h"
#include "core/logging.h"

// Needs the set-up of core/rapidjson.h.
#include <rapidjson/error/en.h>

namespace drovan {
namespace {

using rapidjson::SizeType;

// True only if the number fits and the whole text is used: "1.5" read as an integer stops at the
// point and fails, and so does 18446744073709551616, one more than a uint64 can hold.
template <class Number>
bool read_whole(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

/// For a number that no double can hold: whether it is too close to zero, rather than too far from it.
bool underflows(std::string_view number) {
  const std::size_t e = std::min(number.find_first_of("eE"), number.size());
  const std::string_view digits = number.substr(0, e);
  // point - first locates the leading digit: "0.001" gives 1 - 4 = -3, "123.4" gives 3 - 0 = 3.
  // With the exponent added, "1e-400" yields 1 - 0 - 400 = -399, too close to zero, and "1e400"
  // yields 401, too far from it.
  const auto point = static_cast<double>(std::min(digits.find('.'), digits.size()));
  const auto first = static_cast<double>(digits.find_first_not_of("-0."));
  // Read as a double because the exponent may have more digits than an integer type can hold.
  const double exponent = e < number.size() ? std::strtod(std::string(number.substr(e + 1)).c_str(), nullptr) : 0;
  return point - first + exponent < 0;
}

/// Stands between RapidJSON's reader and whatever is being built: limits nesting and converts numbers exactly.
template <class Builder>
class CheckedEvents : public rapidjson::BaseReaderHandler<> {
 public:
  CheckedEvents(Builder& builder, JsonDepth depth) : builder_(builder), levels_left_(static_cast<unsigned>(depth)) {}

  /// Why these checks ended the parse; null if they did not.
  const char* refusal() const { return refusal_; }

  bool Null() { return builder_.Null(); }
  bool Bool(bool value) { return builder_.Bool(value); }
  // Asks the builder for a copy, since the text lies in the scratch buffer of parse(), which is
  // gone once that returns.
  bool String(const char* text, SizeType size, bool) { return builder_.String(text, size, true); }
  bool Key(const char* text, SizeType size, bool) { return builder_.Key(text, size, true); }
  bool StartObject() { return descend() && builder_.StartObject(); }
  bool StartArray() { return descend() && builder_.StartArray(); }
  bool EndObject(SizeType members) { return ascend() && builder_.EndObject(members); }
  bool EndArray(SizeType items) { return ascend() && builder_.EndArray(items); }

  // Integers are tried before doubles, so 5 arrives as Uint64 and -5 as Int64 without rounding; an
  // integer too large for both becomes a double.
  bool RawNumber(const char* chars, SizeType size, bool) {
    const std::string_view text(chars, size);
    const bool negative = text.starts_with('-');
    if (std::uint64_t number = 0; !negative && read_whole(text, number)) return builder_.Uint64(number);
    if (std::int64_t number = 0; negative && read_whole(text, number)) {
      // "-0" becomes an unsigned zero, so Int64 is passed on only for numbers below zero. "-0.0"
      // is no integer and stays a double.
      return number == 0 ? builder_.Uint64(0) : builder_.Int64(number);
    }
    if (double number = 0; read_whole(text, number)) return builder_.Double(number);
    if (underflows(text)) return builder_.Double(negative ? -0.0 : 0.0);
    return refuse(rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig));
  }

 private:
  // With 256 levels the 257th opening bracket is refused. The counter wraps around then, but no
  // later event reads it, as a refusal ends the parse.
  bool descend() { return levels_left_-- > 0 || refuse("Arrays and objects are nested too deeply."); }
  bool ascend() {
    ++levels_left_;
    return true;
  }
  bool refuse(const char* why) {
    refusal_ = why;
    return false;
  }

  Builder& builder_;
  unsigned levels_left_;
  const char* refusal_ = nullptr;
};

/// Collects finished values on one stack, so that each array is allocated once, at its final size.
class VariantBuilder {
 public:
  VariantBuilder() { stack_.reserve(16); }

  // Needs a parse without error before it, which leaves the root as the one value on the stack.
  Variant take_root() { return std::move(stack_.back()); }

  bool Null() { return push(); }
  bool Bool(bool value) { return push(value); }
  bool Int64(std::int64_t value) { return push(value); }
  bool Uint64(std::uint64_t value) { return push(value); }
  bool Double(double value) { return push(value); }
  bool String(const char* text, SizeType size, bool) { return push(std::string_view(text, size)); }
  bool Key(const char* text, SizeType size, bool copy) { return String(text, size, copy); }
  bool StartObject() { return true; }
  bool StartArray() { return true; }

  bool EndObject(SizeType members) {
    // Names and values alternate on the stack: {"a":1,"b":2} has left a, 1, b, 2 there, so `first`
    // lies 2 * 2 = 4 places below the end. An empty object takes nothing off.
    const auto first = stack_.end() - 2 * static_cast<std::ptrdiff_t>(members);
    Variant::MapType map;
    for (auto name = first; name != stack_.end(); name += 2)
      map.emplace(std::move(name->as_string()), std::move(name[1]));
    stack_.erase(first, stack_.end());
    return push(std::move(map));
  }

  // Inner arrays and objects have shrunk to one entry each by now, so the last `items` entries are
  // exactly this array's.
  bool EndArray(SizeType items) {
    const auto first = stack_.end() - items;
    Variant::ArrayType array(std::make_move_iterator(first), std::make_move_iterator(stack_.end()));
    stack_.erase(first, stack_.end());
    return push(std::move(array));
  }

 private:
  template <class... Payload>
  bool push(Payload&&... payload) {
    stack_.emplace_back(std::forward<Payload>(payload)...);
    return true;
  }

  std::vector<Variant> stack_;
};

void throw_if(const std::optional<JsonError>& error) {
  if (!error) return;
  // Whoever catches it logs it once, and can limit how often: the text may come from a peer.
  throw exception(broker_error::json_parse_error, std::to_string(error->offset) + ", " + error->text);
}

template <class Builder>
std::optional<JsonError> parse(std::string_view text, JsonDepth depth, Builder& builder) {
  // Parsing in place, even in a copy, is faster than letting the reader copy each string and number.
  std::string scratch(text);
  rapidjson::InsituStringStream stream(scratch.data());
  CheckedEvents events(builder, depth);
  const rapidjson::ParseResult result =
      rapidjson::Reader().Parse<rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, events);
  if (!result.IsError()) return std::nullopt;
  // When a handler returns false, the reader itself reports only that parsing was terminated, so
  // the reason kept by CheckedEvents goes first.
  return JsonError{events.refusal() ? events.refusal() : rapidjson::GetParseError_En(result.Code()), result.Offset()};
}

}  // namespace

Variant json_parse(std::string_view text, JsonDepth depth) {
  VariantBuilder builder;
  throw_if(parse(text, depth, builder));
  return builder.take_root();
}

rapidjson::Document json_parse_document(std::string_view text, JsonDepth depth) {
  rapidjson::Document document;
  throw_if(json_try_parse(text, document, depth));
  return document;
}

std::string describe_json_error(std::string_view text, const JsonError& error) {
  const std::string_view before = text.substr(0, std::min(error.offset, text.size()));
  const std::size_t line_start = before.rfind('\n') + 1;  // 0 on the first line, as npos + 1 wraps
  return "line " + std::to_string(std::ranges::count(before, '\n') + 1) + ", column " +
         std::to_string(before.size() - line_start + 1) + ": " + error.text;
}

std::optional<JsonError> json_try_parse(std::string_view text, rapidjson::Document& document, JsonDepth depth) {
  std::optional<JsonError> error;
  // Populate takes over the finished value only if this returns true, which is why a failed parse
  // leaves `document` alone.
  auto fill = [&](rapidjson::Document& builder) {
    error = parse(text, depth, builder);
    return !error;
  };
  document.Populate(fill);
  return error;
}

void from_json(const rapidjson::Value& json, Variant& value) {
  if (json.IsObject()) {
    Variant::MapType map;
    for (const auto& [name, member] : json.GetObject()) {
      const auto [entry, is_first] = map.try_emplace(std::string(name.GetString(), name.GetStringLength()));
      // A repeated name is skipped, as in VariantBuilder, so both ways from text to variant agree.
      if (is_first) from_json(member, entry->second);
    }
    value = std::move(map);
  } else if (json.IsArray()) {
    Variant::ArrayType array;
    array.reserve(json.Size());
    for (const rapidjson::Value& item : json.GetArray()) from_json(item, array.emplace_back());
    value = std::move(array);
  } else if (json.IsString()) {
    value = std::string_view(json.GetString(), json.GetStringLength());
  } else if (json.IsBool()) {
    value = json.GetBool();
  } else if (json.IsUint64()) {
    // RapidJSON says yes to both IsUint64 and IsInt64 for a number like 5. Asking for the unsigned
    // kind first gives the same variant as json_parse.
    value = json.GetUint64();
  } else if (json.IsInt64()) {
    value = json.GetInt64();
  } else if (json.IsDouble()) {
    value = json.GetDouble();
  } else {
    value = Variant();
  }
}

}  // namespace drovan
