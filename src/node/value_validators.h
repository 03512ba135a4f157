#pragma once

#include <string>
#include <vector>

#include "core/enums.h"
#include "core/variant.h"

namespace drovan {

/// Whether a node of type `kind` takes `value`. `items` are an enum's allowed values; none allows every string.
/// Nodes without a type and time nodes take anything; no other takes null.
bool validate_value(ValueType kind, const Variant& value, const std::vector<std::string>& items);

}  // namespace drovan
