#pragma once

#include <cstddef>
#include <cstdint>

namespace drovan {

/// The longest message, in bytes, that any endpoint reads or sends. Every peer of the system refuses a longer one, so
/// whatever would not fit goes out in parts or not at all.
inline constexpr std::size_t max_message_bytes = 16 * 1024 * 1024;

/// The bound that a setting gives, where 0 stands for none: then the largest size, which nothing reaches.
constexpr std::size_t bound_of_setting(std::uint64_t setting) {
  return setting == 0 || setting > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(setting);
}

}  // namespace drovan
