/*
 * Joins an optional name and a 43-character hash into an id, and splits such a text again,
 * throwing if a part breaks the limits.
 */
#include "protocol/dsid.h"

#include <ostream>

#include "core/error.h"

namespace drovan {
namespace {

constexpr std::size_t hash_size = 43;
constexpr std::size_t max_id_size = 128;
constexpr std::string_view hash_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void require(bool holds, const char* detail) {
  if (!holds) throw exception(dsa_protocol_error::malformed_dsid, detail);
}

}  // namespace

DsId::DsId(std::string_view name, std::string_view hash) : name_(name), hash_(hash) {
  require(hash.size() == hash_size, "Invalid hash length");
  // A nameless id has no dash. A name may have up to 84 characters: 84 + 1 + 43 = 128.
  id_ = name.empty() ? hash_ : name_ + '-' + hash_;
  require(id_.size() <= max_id_size, "DsId exceeds maximum size");
}

DsId DsId::parse(std::string_view text) {
  // Has to come before the split, where the subtraction would wrap around for a shorter text.
  require(text.size() >= hash_size, "DsId is too short");
  require(text.size() <= max_id_size, "DsId exceeds maximum size");
  // The split counts from the end, since a dash may also occur in the name or the hash and marks
  // no sure boundary.
  std::string_view name = text.substr(0, text.size() - hash_size);
  const std::string_view hash = text.substr(name.size());
  if (name.ends_with('-')) name.remove_suffix(1);
  require(hash.find_first_not_of(hash_alphabet) == std::string_view::npos,
          "Last 43 characters are not URL safe base64 encoded");
  return {name, hash};
}

std::ostream& operator<<(std::ostream& out, const DsId& ds_id) { return out << ds_id.get_id(); }

}  // namespace drovan
