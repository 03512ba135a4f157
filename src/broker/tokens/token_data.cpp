/*
 * Turns a token into the JSON text that is stored for it, and back. Reading is strict: a text that
 * is no object, a missing member other than the group, or an id that does not fit throws, so no
 * half-filled token is returned. The id is no member of its own but the beginning of the token.
 */
#include "broker/tokens/token_data.h"

#include <stdexcept>

#include "core/json_utils.h"
#include "core/logging.h"

namespace drovan {
namespace {

Variant parse_object(std::string_view text) {
  try {
    if (Variant document = json_parse(text); document.is_map()) return document;
  } catch (const exception&) {
    // The parser has logged the details.
  }
  // Reached by text that does not parse and also by valid JSON that is no object, such as "[]".
  throw std::runtime_error("invalid file");
}

const Variant& required(const Variant& document, const std::string& name) {
  const Variant* member = document.get("$$" + name);
  if (!member) throw std::runtime_error(name + " missing");
  return *member;
}

std::optional<std::int64_t> read_count(const Variant& count) {
  if (count.is_null()) return std::nullopt;
  // An unsigned number of 2^63 or more comes out of `as_int` as negative; unchecked, it would pass
  // for a count that is used up.
  if (count.get_type() == VariantType::uint && count.as_int() < 0) throw rapidjson_runtime_error("IsInt64()");
  return count.as_int();
}

}  // namespace

TokenData TokenData::from_json(const std::string& id, std::string_view text) {
  const Variant document = parse_object(text);
  TokenData data;
  data.token = required(document, "token").as_string();
  // Catches a text that is filed under the id of another token.
  if (get_tokenid(data.token) != id) throw std::runtime_error("token mismatch");
  data.time_range = required(document, "timeRange").as_string();
  data.range = time_helper::parse_timerange(data.time_range);
  data.count = read_count(required(document, "count"));
  data.managed = required(document, "managed").as_bool();
  if (const Variant* group = document.get("$$group")) {
    data.group = group->as_string();
  } else {
    SYLVAN_DEBUG(l1, "TokenRegistry", id + " - group not specified");
  }
  return data;
}

std::string TokenData::to_json() const {
  // A token without a limit gets a null count rather than none, because `from_json` insists on the
  // member.
  const std::pair<const char*, Variant> members[] = {{"$$token", token},
                                                     {"$$timeRange", time_range},
                                                     {"$$count", count ? Variant(*count) : Variant()},
                                                     {"$$managed", managed},
                                                     {"$$group", group}};
  std::string text;
  JsonWriter writer(text);
  writer.StartObject();
  for (const auto& [name, value] : members) {
    writer.String(name);
    drovan::to_json(writer, value);
  }
  writer.EndObject();
  return text;
}

}  // namespace drovan
