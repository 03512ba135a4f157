/*
 * Converts text to and from percent-encoding and decimal numbers, and tells whether a typed word
 * is a near miss of another. The conversions are strict: input that they can't take whole raises
 * one error code instead of giving a partial result. Nothing here keeps state between calls.
 */
#include "core/string_utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "core/error.h"

std::string veltra::orn_sdk::string_escape(std::string_view text) {
  constexpr std::string_view hex_digits = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  // Taken as `unsigned char` so that bytes above 127 don't become negative indices. "/" is 47: 47
  // / 16 = 2 and 47 % 16 = 15 give "%2F".
  for (const unsigned char byte : text) {
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
      escaped += static_cast<char>(byte);
    } else {
      escaped += {'%', hex_digits[byte / 16], hex_digits[byte % 16]};
    }
  }
  return escaped;
}

namespace drovan::string_utils {
namespace {

// The type of `convert` also picks the `std::string` overload of the functions passed in.
template <class Integer>
Integer convert_strictly(std::string_view text, Integer (*convert)(const std::string&, std::size_t*, int)) {
  Integer value;
  try {
    value = convert(std::string(text), nullptr, 10);
  } catch (const std::logic_error&) {
    throw exception(broker_error::string_conversion_error, "parsing failed");
  }
  // Writing the number back catches what the parser tolerates: "042", "+42" and "42x" all parse as
  // 42 but differ from "42". "-1" read as unsigned wraps to a huge number and fails too.
  if (std::to_string(value) != text) throw exception(broker_error::string_conversion_error, "invalid value");
  return value;
}

char read_hex_byte(std::string_view digits) {
  unsigned char byte = 0;
  // Both digits must be consumed: "4" stops after one and "g1" after none.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), byte, 16).ptr - digits.data() != 2) {
    throw exception(broker_error::string_conversion_error, "invalid base16 encoded string");
  }
  return static_cast<char>(byte);
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string lowered(text);
  for (char& character : lowered) {
    if (character >= 'A' && character <= 'Z') character += 'a' - 'A';
  }
  return lowered;
}

unsigned long long strict_stoull(std::string_view text) { return convert_strictly(text, std::stoull); }
unsigned long strict_stoul(std::string_view text) { return convert_strictly(text, std::stoul); }
int strict_stoi(std::string_view text) { return convert_strictly(text, std::stoi); }
long strict_stol(std::string_view text) { return convert_strictly(text, std::stol); }

std::string string_unescape(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  while (!text.empty()) {
    const bool escaped = text.front() == '%';
    // A "%" cut short at the end, as in "ab%4", throws here, so the step of 3 below never passes
    // the end of the text.
    plain += escaped ? read_hex_byte(text.substr(1, 2)) : text.front();
    text.remove_prefix(escaped ? 3 : 1);
  }
  return plain;
}

}  // namespace drovan::string_utils

namespace drovan {
namespace {

bool equal_but_case(std::string_view left, std::string_view right) {
  // `std::tolower` is undefined for negative values, hence the `unsigned char` parameters.
  return std::ranges::equal(left, right,
                            [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

bool is_one_edit_from(std::string_view typed, std::string_view meant) {
  if (typed == meant) return false;
  if (typed.size() == meant.size() && equal_but_case(typed, meant)) return true;
  const std::string_view longer = typed.size() >= meant.size() ? typed : meant;
  const std::string_view shorter = typed.size() >= meant.size() ? meant : typed;
  if (longer.size() - shorter.size() > 1) return false;
  // The longer text goes first so that `first` can be dereferenced even when the shorter is its
  // prefix. What follows the first difference decides the kind of edit.
  const auto [first, _] = std::ranges::mismatch(longer, shorter);
  const std::size_t at = static_cast<std::size_t>(first - longer.begin());
  // "poort" and "port" differ at 2; skipping that "o" leaves "rt" on both sides.
  if (longer.size() != shorter.size()) return longer.substr(at + 1) == shorter.substr(at);  // one more
  if (longer.substr(at + 1) == shorter.substr(at + 1)) return true;                         // one changed
  // "prot" and "port" differ at 1: "r" and "o" cross over, and the rest, "t", is equal.
  return at + 1 < longer.size() && longer[at] == shorter[at + 1] && longer[at + 1] == shorter[at] &&
         longer.substr(at + 2) == shorter.substr(at + 2);  // two swapped
}

}  // namespace drovan
