#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "protocol/dsid.h"

namespace drovan {

/// Whether a link's node can be named after a DsId with this name. The empty name can: it gets a suffix.
bool is_usable_link_name(std::string_view name);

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
