#pragma once

#include <string>
#include <vector>

#include "core/enums.h"
#include "core/variant.h"

namespace drovan {

/// Whether a node of a certain type takes a value. None takes null.
struct ValueValidators {
  /// The bracketed items of the node's type text.
  using Params = std::vector<std::string>;
  using Validator = bool (*)(const Variant& value, const Params& params);

  /// Null for no type and for time, which take anything.
  static Validator of(ValueType kind);

  static bool validate_number(const Variant& value, const Params&) { return value.is_integer() || value.is_double(); }
  static bool validate_string(const Variant& value, const Params&) { return value.is_string(); }
  static bool validate_bool(const Variant& value, const Params&) { return value.is_bool(); }
  static bool validate_map(const Variant& value, const Params&) { return value.is_map(); }
  static bool validate_array(const Variant& value, const Params&) { return value.is_array(); }
  static bool validate_dynamic(const Variant& value, const Params&) { return !value.is_null() && !value.is_array(); }
  static bool validate_binary(const Variant& value, const Params&);
  /// Without items, every string passes.
  static bool validate_enum(const Variant& value, const Params& items);
};

}  // namespace drovan
