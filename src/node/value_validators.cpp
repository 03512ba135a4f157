/*
 * Picks the check that belongs to a node's value type, and holds the two checks that look inside a
 * string.
 */
#include "node/value_validators.h"

#include <algorithm>

#include "protocol/protocol_utils.h"

namespace drovan {

ValueValidators::Validator ValueValidators::of(ValueType kind) {
  static constexpr std::pair<ValueType, Validator> validators[] = {
      {ValueType::number, validate_number}, {ValueType::string, validate_string},  {ValueType::bool_, validate_bool},
      {ValueType::map, validate_map},       {ValueType::array, validate_array},    {ValueType::enum_, validate_enum},
      {ValueType::binary, validate_binary}, {ValueType::dynamic, validate_dynamic}};
  for (const auto& [type, validator] : validators) {
    if (type == kind) return validator;
  }
  // A type without a row in the table ends here, so test the result before calling it.
  return nullptr;
}

bool ValueValidators::validate_binary(const Variant& value, const Params&) {
  return value.is_string() && value.as_string().starts_with(protocol_utils::binary_prefix);
}

bool ValueValidators::validate_enum(const Variant& value, const Params& items) {
  // The comparison is exact: with the items "on" and "off", "on" passes and "On" does not.
  return value.is_string() && (items.empty() || std::ranges::find(items, value.as_string()) != items.end());
}

}  // namespace drovan
