#pragma once

// RapidJSON's documents, for JSON whose member order must be kept. Everything else reads and writes variants.

#include <optional>

#include "core/json_utils.h"
#include "core/rapidjson.h"

namespace drovan {

struct JsonError {
  const char* text;
  std::size_t offset;
};

/// Where in `text` the error lies and what it is, for a person who opens the file: "line 3, column 7: Invalid value.",
/// both counted from 1.
std::string describe_json_error(std::string_view text, const JsonError& error);

/// Reads and fails exactly as `json_parse` does.
rapidjson::Document json_parse_document(std::string_view text, JsonDepth depth = JsonDepth::external);

/// The same for a caller that reports a bad text itself; `document` is then left as it was.
std::optional<JsonError> json_try_parse(std::string_view text, rapidjson::Document& document,
                                        JsonDepth depth = JsonDepth::external);

void from_json(const rapidjson::Value& json, Variant& value);

/// Strings are copied into `allocator`, which belongs to the document that will own the result.
rapidjson::Value to_json_value(rapidjson::Document::AllocatorType& allocator, const Variant& value);

}  // namespace drovan
