/*
 * Finds the settings in a document that the known ones do not include, walking both trees side by
 * side. The result keeps the nesting of the document, while a key that looks like a typing error
 * ends the walk with an exception.
 */
#include "broker/settings_keys.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/error.h"
#include "core/logging.h"
#include "core/string_utils.h"

namespace drovan {
namespace {

std::string joined(std::string_view section, std::string_view key) {
  return section.empty() ? std::string(key) : std::string(section) + "." + std::string(key);
}

/// Checks the members of `object` against those of `known`, whose place in the document is `section`.
void check(const Variant& object, const Variant& known, std::string_view section, Variant& unknown) {
  for (const auto& [key, value] : object.as_map()) {
    if (const Variant* meant = known.get(key)) {
      // Only two maps are compared further; a known key whose value has the wrong kind passes
      // without a word here.
      if (!meant->is_map() || !value.is_map()) continue;
      Variant inner(VariantType::map);
      check(value, *meant, joined(section, key), inner);
      // With `server.port` known, `server: {port: 1, colour: 2}` yields `server: {colour: 2}`, and
      // a section without unknown keys leaves no empty map behind.
      if (inner.size() != 0) unknown.as_map().emplace(key, std::move(inner));
      continue;
    }
    const auto& names = known.as_map();
    const auto near = std::ranges::find_if(names, [&](const auto& name) { return is_one_edit_from(key, name.first); });
    if (near != names.end()) {
      throw exception(config_error::option_value_error,
                      "`" + joined(section, key) + "` is no setting, but one edit from `" +
                          joined(section, near->first) + "`: correct the key, or remove it");
    }
    SYLVAN_LOG(warning, config_error::unknown_setting, joined(section, key));
    unknown.as_map().emplace(key, value);
  }
}

}  // namespace

Variant unknown_keys(const Variant& document, const Variant& known) {
  Variant unknown(VariantType::map);
  if (document.is_map()) check(document, known, {}, unknown);
  return unknown;
}

}  // namespace drovan
