#pragma once

#include <string_view>

#include "core/utf8.h"

namespace drovan {

/// The characters that no node name, config key or attribute key may hold.
inline constexpr std::string_view forbidden_name_characters = R"(/\?*:|"<>)";

/// "." and ".." would name the node itself or its parent to anything that resolves paths.
constexpr bool is_dot_segment(std::string_view name) { return name == "." || name == ".."; }

/// Whether a local node may have this name. "$" and "@" begin the keys of configs and attributes and the addresses
/// of helper actors; a path's hash, which names its redo log, ends at a zero byte; and a name that is no UTF-8 would
/// be listed and saved as another one.
inline bool is_valid_node_name(std::string_view name) {
  return !name.empty() && !is_dot_segment(name) && !name.starts_with('$') && !name.starts_with('@') &&
         name.find_first_of(forbidden_name_characters) == name.npos && name.find('\0') == name.npos &&
         is_valid_utf8(name);
}

}  // namespace drovan
