#include "lcm/json_helper.h"

#include "lcm/global.h"
#include "protocol/protocol_utils.h"

bool json_is_binary(std::string_view text) { return text.starts_with(drovan::protocol_utils::binary_prefix); }

std::vector<unsigned char> json_binary_value(std::string_view text, std::string& why) {
  if (!json_is_binary(text)) {
    why = "the zip is no binary value: send the archive's bytes as one, which the wire carries as base64";
    return {};
  }
  try {
    return drovan::protocol_utils::url_decode_binary(text);
  } catch (const std::exception& failure) {
    SYLVAN_LOG(info, orn::lcm::lcm_info::base64_decode_failed, failure.what());
    why = std::string("the zip's base64 cannot be read: ") + failure.what();
    return {};
  }
}

std::string drovan::json_string_value(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

namespace DSUtil {

const rapidjson::Value& MemberOf(const rapidjson::Value& object, std::string_view name) {
  static const rapidjson::Value null;
  const auto member = object.FindMember(rapidjson::Value(rapidjson::StringRef(name.data(), name.size())));
  return member == object.MemberEnd() ? null : member->value;
}

std::string TextOf(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value& member = MemberOf(object, name);
  return member.IsString() ? drovan::json_string_value(member) : std::string();
}

void SetMember(rapidjson::Document& document, rapidjson::Value& object, const std::string& name,
               rapidjson::Value value) {
  if (object.HasMember(name)) {
    object[name] = value;
  } else {
    object.AddMember(rapidjson::Value(name, document.GetAllocator()), value, document.GetAllocator());
  }
}

rapidjson::Document CopyOf(const rapidjson::Value& value) {
  rapidjson::Document copy;
  copy.CopyFrom(value, copy.GetAllocator());
  return copy;
}

}  // namespace DSUtil
