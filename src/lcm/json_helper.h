#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_document.h"

/// Whether `text` is marked as bytes.
bool json_is_binary(std::string_view text);
/// The bytes in `text`; none if it is not marked as bytes or is damaged.
/// The bytes of a binary value; none, with the reason in `why`, for a text that is none or cannot be decoded.
std::vector<unsigned char> json_binary_value(std::string_view text, std::string& why);

namespace drovan {

/// All bytes of a JSON string. Throws `rapidjson_runtime_error` for any other value.
std::string json_string_value(const rapidjson::Value& value);

}  // namespace drovan

namespace DSUtil {

/// Null if `object` has no such member. Throws `rapidjson_runtime_error` if it is no object.
const rapidjson::Value& MemberOf(const rapidjson::Value& object, std::string_view name);

/// The member's text; empty if it is missing or no string.
std::string TextOf(const rapidjson::Value& object, std::string_view name);

/// Replaces the member in its place, or adds it at the end. `object` belongs to `document`.
void SetMember(rapidjson::Document& document, rapidjson::Value& object, const std::string& name,
               rapidjson::Value value);

rapidjson::Document CopyOf(const rapidjson::Value& value);

}  // namespace DSUtil
