/*
 * Checks the names of links and keeps the set of those taken. `generate_unique_name` itself
 * enforces `is_usable_link_name`; the search for unseen characters is a separate check for callers
 * to make, who can pass what it finds to `unseen_character_in_name`. The set has no lock of its
 * own: `LinkRegistry` uses it under its mutex.
 */
#include "broker/links/link_names.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/logging.h"
#include "node/node_name.h"

namespace drovan {
namespace {

struct Range {
  char32_t first, last;
};

/// The format characters (general category Cf) of Unicode 15, ascending.
constexpr std::array format_characters{
    Range{0x00AD, 0x00AD},   Range{0x0600, 0x0605},   Range{0x061C, 0x061C},   Range{0x06DD, 0x06DD},
    Range{0x070F, 0x070F},   Range{0x0890, 0x0891},   Range{0x08E2, 0x08E2},   Range{0x180E, 0x180E},
    Range{0x200B, 0x200F},   Range{0x202A, 0x202E},   Range{0x2060, 0x2064},   Range{0x2066, 0x206F},
    Range{0xFEFF, 0xFEFF},   Range{0xFFF9, 0xFFFB},   Range{0x110BD, 0x110BD}, Range{0x110CD, 0x110CD},
    Range{0x13430, 0x1343F}, Range{0x1BCA0, 0x1BCA3}, Range{0x1D173, 0x1D17A}, Range{0xE0001, 0xE0001},
    Range{0xE0020, 0xE007F},
};

bool is_unseen(char32_t character) {
  if (character < 0x20 || (character >= 0x7F && character <= 0x9F)) return true;  // Cc
  if (character == 0x2028 || character == 0x2029) return true;                    // Zl, Zp
  // Finds the first range that does not end before the character, which then lies in it unless the
  // range starts later. U+200D finds 200B to 200F and is unseen; U+2010 finds 202A to 202E, which
  // starts after it. This needs the table ascending and without overlaps.
  const auto range = std::ranges::lower_bound(format_characters, character, {}, &Range::last);
  return range != format_characters.end() && range->first <= character;
}

/// The character that the well-formed sequence at the start of `text`, `length` bytes long, encodes.
char32_t decode(std::string_view text, std::size_t length) {
  // Indexed by the sequence's length, these masks keep the payload of the lead byte. E2 80 8B has
  // length 3: E2 gives 2, then 80 makes it 0x80 and 8B makes it 0x200B.
  static constexpr std::array<unsigned char, 5> lead_bits{0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t character = static_cast<unsigned char>(text[0]) & lead_bits[length];
  for (std::size_t next = 1; next < length; ++next) {
    character = character << 6 | (static_cast<unsigned char>(text[next]) & 0x3F);
  }
  return character;
}

}  // namespace

std::optional<char32_t> first_unseen_character(std::string_view name) {
  while (!name.empty()) {
    // A length of zero counts as one byte, or the loop would never end.
    const std::size_t length = std::max<std::size_t>(utf8_sequence_length(name), 1);
    if (const char32_t character = decode(name, length); is_unseen(character)) return character;
    name.remove_prefix(length);
  }
  return std::nullopt;
}

exception unseen_character_in_name(char32_t character) {
  std::array<char, 16> code{};
  std::snprintf(code.data(), code.size(), "U+%04X", static_cast<unsigned>(character));
  return exception(orn_error::invalid_name_characters,
                   "the name holds " + std::string(code.data()) +
                       ", a control or format character, which cannot be seen and would let it pass for another name");
}

bool is_usable_link_name(std::string_view name) {
  const auto is_control = [](unsigned char byte) { return byte < 0x20 || byte == 0x7f; };
  return name.empty() || (is_valid_node_name(name) && std::ranges::none_of(name, is_control));
}

std::string LinkNames::generate_unique_name(const DsId& dsid) {
  std::string name = dsid.get_name();
  if (!is_usable_link_name(name)) throw exception(orn_error::invalid_name_characters);
  const std::string suffix = '-' + dsid.get_hash();
  // With the name "pump" and the hash "xyz" it tries "pump", "pump-", "pump-x" and so on up to
  // "pump-xyz", and throws if that is taken too. An empty name gets at least the dash.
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
