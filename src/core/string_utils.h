#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace veltra::orn_sdk {

/// Percent-encodes every byte that is not an ASCII letter or digit.
std::string string_escape(std::string_view text);

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::string_escape;

/// Whether `typed` is one edit from `meant`: a letter more, less, changed or swapped with its neighbour, or only the
/// case of its letters different. Equal texts are not.
bool is_one_edit_from(std::string_view typed, std::string_view meant);

namespace string_utils {

constexpr bool starts_with(std::string_view text, char first) { return text.starts_with(first); }
constexpr bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
constexpr bool ends_with(std::string_view text, char last) { return text.ends_with(last); }
constexpr bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

/// Lowers the ASCII letters, whatever the locale.
std::string to_lower(std::string_view text);

template <std::unsigned_integral Integer>
constexpr std::size_t count_digits(Integer value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

/// The strict conversions accept only a number's canonical decimal form: no blanks, plus sign or leading zeros.
/// They throw broker_error::string_conversion_error.
unsigned long long strict_stoull(std::string_view text);
unsigned long strict_stoul(std::string_view text);
int strict_stoi(std::string_view text);
long strict_stol(std::string_view text);

/// Undoes percent-encoding; "+" stays as it is. Throws broker_error::string_conversion_error.
std::string string_unescape(std::string_view text);

}  // namespace string_utils
}  // namespace drovan
