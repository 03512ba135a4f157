#pragma once

#include <string>
#include <utility>
#include <vector>

#include "protocol/node_list_description.h"
#include "protocol/responses.h"

namespace drovan {

enum class Change { remove, update };

/// The rows of a peer's list response, sorted by kind and otherwise in their order.
struct ListResponse {
  /// Throws `dsa_protocol_error::malformed_list_response`, `orn_error::illegal_variant_operation` or
  /// `broker_error::invalid_permission_level` for the first bad row.
  static ListResponse make_response(StreamStatus stream, const Variant& updates);

  StreamStatus stream = StreamStatus::none;
  std::string is;  ///< Empty if no row named the profile.
  std::vector<std::pair<std::string, Variant>> configs;
  std::vector<std::pair<std::string, Variant>> attributes;
  std::vector<NodeListDescription> children;
  std::vector<std::pair<Change, std::string>> changes;
};

/// A copy of a peer's list rows that is fit for a log line: the values of secret configs are null. Takes any shape.
Variant without_secrets(const Variant& rows);

}  // namespace drovan
