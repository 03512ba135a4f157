#pragma once

#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "core/variant.h"

namespace drovan {

/// The group of a link that connects from the broker's own address without a token.
inline constexpr std::string_view trusted_link_group = ":trustedLink";
/// The group as which the broker's own actions act, and which the operator can give a token.
inline constexpr std::string_view config_group = ":config";

/// Whether `groups` are those of a link that the operator runs: a local one, or one of the group ":config". At the
/// memory ceiling such a link is still served, so that the operator can see and clean up.
bool is_operators(std::span<const std::string> groups);

/// The level that the members of one group have.
class Permission {
 public:
  Permission(std::string group, PermissionLevel level) : group_(std::move(group)), level_(level) {}

  const std::string& get_group() const { return group_; }
  PermissionLevel get_level() const { return level_; }

  bool operator<(const Permission& other) const { return group_ < other.group_; }
  bool operator==(const Permission&) const = default;

 private:
  std::string group_;
  PermissionLevel level_;
};

/// Who may do what with a node: a level per group, and a default for requesters none of whose groups is listed.
/// An entry of the group "default" also sets that default. Copies are cheap: they share their immutable entries.
class PermissionList {
 public:
  using Groups = std::vector<std::string>;

  explicit PermissionList(PermissionLevel default_level = PermissionLevel::none) : default_level_(default_level) {}
  /// Of several entries of one group the first counts.
  explicit PermissionList(std::vector<Permission> entries);

  /// Reads what `to_string` writes. Throws `broker_error::json_parse_error` or `rapidjson_error`.
  static PermissionList create_from_string(const std::string& text);
  /// Reads null or an array of [group, level] pairs.
  /// Throws `broker_error::invalid_permission_list_format` or `invalid_permission_level`.
  static PermissionList create_from_variant(const Variant& value);

  /// Whether there are no entries, whatever the default.
  bool empty() const { return !entries_; }
  /// In the order of their groups.
  std::span<const Permission> entries() const {
    return entries_ ? std::span(*entries_) : std::span<const Permission>();
  }
  PermissionLevel get_default_permission() const { return default_level_; }
  PermissionLevel permission_for_group(std::string_view group) const;
  /// The highest level among the groups and the default, looking no further once that is config or more.
  PermissionLevel permission_for_groups(const Groups& groups) const;

  /// An empty list grants everything. Otherwise the requester's listed groups decide, and the default only if it has
  /// none. A level of `never` grants what `none` does.
  bool check_permission(const Groups& groups, PermissionLevel needed) const;
  /// Also refuses what exceeds the request's own `maximum`.
  bool check_permission(const Groups& groups, PermissionLevel needed, PermissionLevel maximum) const;

  void add_or_update_permission(const Permission& permission);
  /// Takes the higher level for each group and the higher default.
  void merge_permissions(const PermissionList& other);

  /// Not symmetric: a group that `other` does not list counts with its default. Use `same_as` to detect a change.
  bool operator==(const PermissionList& other) const;
  bool same_as(const PermissionList& other) const;

  /// A JSON array of [group, level] pairs; the empty text for an empty list.
  std::string to_string() const;

 private:
  const Permission* find(std::string_view group) const;
  /// Sorts `entries` and keeps the first of each group.
  void assign(std::vector<Permission> entries);

  PermissionLevel default_level_ = PermissionLevel::none;
  std::shared_ptr<const std::vector<Permission>> entries_;
};

std::ostream& operator<<(std::ostream& out, const PermissionList& list);

/// The word of a level that goes into JSON. Throws `broker_error::json_convert_error` for an unknown level.
std::string permission_to_json_word(PermissionLevel level);

}  // namespace drovan
