#include "broker/links/link_names.h"

#include <algorithm>

#include "core/logging.h"
#include "node/node_name.h"

namespace drovan {

bool is_usable_link_name(std::string_view name) {
  const auto is_control = [](unsigned char byte) { return byte < 0x20 || byte == 0x7f; };
  return name.empty() || (is_valid_node_name(name) && std::ranges::none_of(name, is_control));
}

std::string LinkNames::generate_unique_name(const DsId& dsid) {
  std::string name = dsid.get_name();
  if (!is_usable_link_name(name)) throw exception(orn_error::invalid_name_characters);
  const std::string suffix = '-' + dsid.get_hash();
  for (auto next = suffix.begin(); name.empty() || taken_.contains(name); name += *next++) {
    SYLVAN_DEBUG(l1, "LinkRegistry", "Unique name is taken", name);
    if (next == suffix.end()) throw exception(broker_error::conns_json_duplicate_name, name);
  }
  SYLVAN_DEBUG(l1, "LinkRegistry", "Unique name is", name);
  take(name);
  return name;
}

void LinkNames::release(const std::string& name) {
  SYLVAN_DEBUG(l1, "LinkRegistry", "Removing unique name from registry:", name);
  taken_.erase(name);
}

}  // namespace drovan
