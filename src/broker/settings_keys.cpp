#include "broker/settings_keys.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/error.h"
#include "core/logging.h"

namespace drovan {
namespace {

bool equal_but_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right,
                            [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

std::string joined(std::string_view section, std::string_view key) {
  return section.empty() ? std::string(key) : std::string(section) + "." + std::string(key);
}

/// Checks the members of `object` against those of `known`, whose place in the document is `section`.
void check(const Variant& object, const Variant& known, std::string_view section, Variant& unknown) {
  for (const auto& [key, value] : object.as_map()) {
    if (const Variant* meant = known.get(key)) {
      if (!meant->is_map() || !value.is_map()) continue;
      Variant inner(VariantType::map);
      check(value, *meant, joined(section, key), inner);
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

bool is_one_edit_from(std::string_view typed, std::string_view meant) {
  if (typed == meant) return false;
  if (typed.size() == meant.size() && equal_but_case(typed, meant)) return true;
  const std::string_view longer = typed.size() >= meant.size() ? typed : meant;
  const std::string_view shorter = typed.size() >= meant.size() ? meant : typed;
  if (longer.size() - shorter.size() > 1) return false;
  const auto [first, _] = std::ranges::mismatch(longer, shorter);
  const std::size_t at = static_cast<std::size_t>(first - longer.begin());
  if (longer.size() != shorter.size()) return longer.substr(at + 1) == shorter.substr(at);  // one more
  if (longer.substr(at + 1) == shorter.substr(at + 1)) return true;                         // one changed
  return at + 1 < longer.size() && longer[at] == shorter[at + 1] && longer[at + 1] == shorter[at] &&
         longer.substr(at + 2) == shorter.substr(at + 2);  // two swapped
}

Variant unknown_keys(const Variant& document, const Variant& known) {
  Variant unknown(VariantType::map);
  if (document.is_map()) check(document, known, {}, unknown);
  return unknown;
}

}  // namespace drovan
