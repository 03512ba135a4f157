#pragma once

#include "core/json_utils.h"
#include "protocol/message_converter.h"

namespace drovan {

/// The DSA wire format.
///
/// Reading throws `broker_error::json_parse_error` for bad JSON, a missing member or an unknown word, and
/// `rapidjson_runtime_error` for a member of the wrong JSON kind.
class JsonMessageConverter final : public IMessageConverter {
 public:
  Message to_message(std::string_view frame) const override;
  std::string from_message(const Message& message) const override;
};

void to_json(JsonWriter& writer, const Message& message);
void to_json(JsonWriter& writer, const Request& request);
void to_json(JsonWriter& writer, const Response& response);
void to_json(JsonWriter& writer, PermissionLevel level);

/// The length of the JSON text of one request or response.
template <class Part>
std::size_t encoded_size(const Part& part) {
  std::string text;
  JsonWriter writer(text);
  to_json(writer, part);
  return text.size();
}

void from_json(const Variant& json, PermissionLevel& level);
void from_json(const Variant& json, WireFormat& format);

}  // namespace drovan
