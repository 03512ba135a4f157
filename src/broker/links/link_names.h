#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error.h"
#include "protocol/dsid.h"

namespace drovan {

/// Whether a link's node can be named after a DsId with this name. The empty name can: it gets a suffix.
bool is_usable_link_name(std::string_view name);

/// The first character of a valid UTF-8 `name` that shows as nothing, or changes how what follows it shows: a control
/// or format character (zero-width ones, direction overrides), or a line or paragraph separator. A new link's name must
/// hold none, or it could stand beside one that looks the same.
std::optional<char32_t> first_unseen_character(std::string_view name);

/// The refusal of a new link's name that holds the character, which it names as U+XXXX.
exception unseen_character_in_name(char32_t character);

/// The names under "/downstream" that are spoken for.
class LinkNames {
 public:
  /// Takes the DsId's name, followed by as much of "-" and its hash as makes it unique.
  /// Throws `orn_error::invalid_name_characters`, or `broker_error::conns_json_duplicate_name` if all of it does not.
  std::string generate_unique_name(const DsId& dsid);

  void take(const std::string& name) { taken_.insert(name); }
  void release(const std::string& name);

 private:
  std::unordered_set<std::string> taken_;
};

}  // namespace drovan
