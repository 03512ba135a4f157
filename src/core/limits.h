#pragma once

#include <cstddef>

namespace drovan {

/// The longest message, in bytes, that any endpoint reads or sends. Every peer of the system refuses a longer one, so
/// whatever would not fit goes out in parts or not at all.
inline constexpr std::size_t max_message_bytes = 16 * 1024 * 1024;

}  // namespace drovan
