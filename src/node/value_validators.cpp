#include "node/value_validators.h"

#include <algorithm>

#include "protocol/protocol_utils.h"

namespace drovan {

bool validate_value(ValueType kind, const Variant& value, const std::vector<std::string>& items) {
  switch (kind) {
    case ValueType::number:
    case ValueType::number2:
    case ValueType::number3:
      return value.is_integer() || value.is_double();
    case ValueType::string:
      return value.is_string();
    case ValueType::bool_:
      return value.is_bool();
    case ValueType::map:
      return value.is_map();
    case ValueType::array:
      return value.is_array();
    case ValueType::enum_:
      return value.is_string() && (items.empty() || std::ranges::find(items, value.as_string()) != items.end());
    case ValueType::binary:
      return value.is_string() && value.as_string().starts_with(protocol_utils::binary_prefix);
    case ValueType::dynamic:
      return !value.is_null() && !value.is_array();
    case ValueType::none:
    case ValueType::time:
      break;
  }
  return true;
}

}  // namespace drovan
