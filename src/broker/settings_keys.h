#pragma once

#include <string_view>

#include "core/string_utils.h"
#include "core/variant.h"

namespace drovan {

/// The keys of a settings document that its reader does not know, in the document's shape: the unknown keys of a
/// known section sit in an object under the section's name. `known` is a document that holds every key that is read,
/// with an object for each section.
///
/// A key that is one edit from a known key of its place is a typo that would otherwise change nothing without a word:
/// it throws `config_error::option_value_error`, naming both. Every other unknown key is logged as a warning, which
/// names "broker.json".
Variant unknown_keys(const Variant& document, const Variant& known);

}  // namespace drovan
