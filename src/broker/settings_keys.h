#pragma once

#include <string_view>

#include "core/variant.h"

namespace drovan {

/// Whether `typed` is one edit from `meant`: a letter more, less, changed or swapped with its neighbour, or only the
/// case of its letters different. Equal texts are not.
bool is_one_edit_from(std::string_view typed, std::string_view meant);

/// The keys of a settings document that its reader does not know, in the document's shape: the unknown keys of a
/// known section sit in an object under the section's name. `known` is a document that holds every key that is read,
/// with an object for each section.
///
/// A key that is one edit from a known key of its place is a typo that would otherwise change nothing without a word:
/// it throws `config_error::option_value_error`, naming both. Every other unknown key is logged as a warning, which
/// names "broker.json".
Variant unknown_keys(const Variant& document, const Variant& known);

}  // namespace drovan
