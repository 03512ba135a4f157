#pragma once

#include <initializer_list>
#include <string>

#include "node/node.h"

namespace drovan {

/// Writes the "updates" of list responses. Secret configs are listed with a null value.
class ListUpdateResponse {
 public:
  /// The node's own rows, then one for each `NodeListDescription` in `children`.
  template <class Descriptions = std::initializer_list<NodeListDescription>>
  static Variant update_list(const Node& node, const Descriptions& children) {
    auto rows = own_rows(node);
    for (const NodeListDescription& child : children) add_child_row(rows, child);
    return rows;
  }

  /// The one row that tells a lister that a child has gone, alone in its list.
  static Variant remove_child(const std::string& name) { return Variant::array_of(remove_row(name)); }
  /// That row itself.
  static Variant remove_row(const std::string& name);
  /// The row that a parent's list has for `child`.
  static Variant child_row(const NodeListDescription& child);

  /// Adds the row of `child` unless it is never listed.
  static void add_child_row(Variant::ArrayType& rows, const NodeListDescription& child);

 private:
  static Variant::ArrayType own_rows(const Node& node);
};

}  // namespace drovan
