#pragma once

#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>

namespace drovan {

/// The identity of a link or broker: its name, a dash and the hash of its public key, or the hash alone.
/// Failures throw `dsa_protocol_error::malformed_dsid`.
class DsId {
 public:
  DsId(std::string_view name, std::string_view hash);

  /// A name that runs into the hash without a dash gets one, so `get_id()` may differ from `text`.
  static DsId parse(std::string_view text);

  const std::string& get_id() const { return id_; }
  const std::string& get_name() const { return name_; }
  const std::string& get_hash() const { return hash_; }

  bool operator==(const DsId& other) const { return id_ == other.id_; }
  std::strong_ordering operator<=>(const DsId& other) const { return id_ <=> other.id_; }

 private:
  std::string id_;
  std::string name_;
  std::string hash_;
};

std::ostream& operator<<(std::ostream& out, const DsId& ds_id);

}  // namespace drovan
