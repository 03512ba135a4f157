#include "node/permission_list.h"

#include <algorithm>
#include <ostream>

#include "core/error.h"
#include "core/json_utils.h"

namespace drovan {
namespace {

constexpr std::string_view default_group = "default";

bool grants(PermissionLevel level, PermissionLevel needed) {
  return (level == PermissionLevel::never ? PermissionLevel::none : level) >= needed;
}

Permission read_stored_entry(const Variant& entry) {
  if (!entry.is_array()) throw rapidjson_runtime_error("IsArray()");
  const auto& pair = entry.as_array();
  if (pair.size() != 2) throw exception(broker_error::json_parse_error, "Invalid permission");
  if (!pair[0].is_string()) throw rapidjson_runtime_error("IsString()");
  if (!pair[1].is_string()) throw exception(broker_error::json_parse_error, "Permission is not a string");
  try {
    return {pair[0].as_string(), permission_level_from_string(pair[1].as_string())};
  } catch (const exception&) {
    throw exception(broker_error::json_parse_error, "Trying to deserialize unknown permission");
  }
}

Permission read_variant_entry(const Variant& entry) {
  constexpr auto code = broker_error::invalid_permission_list_format;
  if (!entry.is_array()) throw exception(code, "permission list entries have to be arrays");
  const auto& pair = entry.as_array();
  if (pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
    throw exception(code, "permission list entries have to be arrays with two strings");
  }
  return {pair[0].as_string(), permission_level_from_string(pair[1].as_string())};
}

PermissionList read_list(const Variant& array, Permission (*read_entry)(const Variant&)) {
  std::vector<Permission> entries;
  for (const auto& entry : array.as_array()) entries.push_back(read_entry(entry));
  return PermissionList(std::move(entries));
}

}  // namespace

PermissionList::PermissionList(std::vector<Permission> entries) {
  assign(std::move(entries));
  default_level_ = permission_for_group(default_group);
}

PermissionList PermissionList::create_from_string(const std::string& text) {
  if (text.empty()) return PermissionList();
  const auto document = json_parse(text);
  if (!document.is_array()) throw rapidjson_runtime_error("IsArray()");
  return read_list(document, read_stored_entry);
}

bool is_operators(std::span<const std::string> groups) {
  return std::ranges::any_of(
      groups, [](std::string_view group) { return group == trusted_link_group || group == config_group; });
}

PermissionList PermissionList::create_from_variant(const Variant& value) {
  if (value.is_null()) return PermissionList();
  if (!value.is_array())
    throw exception(broker_error::invalid_permission_list_format, "permission list has to be an array");
  return read_list(value, read_variant_entry);
}

PermissionLevel PermissionList::permission_for_group(std::string_view group) const {
  const auto* entry = find(group);
  return entry ? entry->get_level() : default_level_;
}

PermissionLevel PermissionList::permission_for_groups(const Groups& groups) const {
  auto level = default_level_;
  for (const auto& group : groups) {
    level = level | permission_for_group(group);
    if (level >= PermissionLevel::config) break;
  }
  return level;
}

bool PermissionList::check_permission(const Groups& groups, PermissionLevel needed) const {
  if (empty()) return true;
  bool listed = false;
  for (const auto& group : groups) {
    const auto* entry = find(group);
    if (!entry) continue;
    if (grants(entry->get_level(), needed)) return true;
    listed = true;
  }
  return !listed && grants(default_level_, needed);
}

bool PermissionList::check_permission(const Groups& groups, PermissionLevel needed, PermissionLevel maximum) const {
  // On an unprotected node that has no action, the invoker is told just that.
  if (empty() && needed == PermissionLevel::never) return true;
  return needed <= maximum && check_permission(groups, needed);
}

void PermissionList::add_or_update_permission(const Permission& permission) {
  std::vector<Permission> updated{permission};
  std::ranges::copy(entries(), std::back_inserter(updated));
  if (permission.get_group() == default_group) default_level_ = permission.get_level();
  assign(std::move(updated));
}

void PermissionList::merge_permissions(const PermissionList& other) {
  default_level_ = default_level_ | other.default_level_;
  if (empty()) {
    entries_ = other.entries_;
  } else if (!other.empty()) {
    auto merged = *entries_;
    std::ranges::copy(other.entries(), std::back_inserter(merged));
    std::ranges::sort(merged, std::greater(), &Permission::get_level);
    assign(std::move(merged));
  }
}

bool PermissionList::operator==(const PermissionList& other) const {
  return entries().size() == other.entries().size() && default_level_ == other.default_level_ &&
         std::ranges::all_of(entries(), [&](const Permission& entry) {
           return entry.get_level() == other.permission_for_group(entry.get_group());
         });
}

bool PermissionList::same_as(const PermissionList& other) const {
  return default_level_ == other.default_level_ && std::ranges::equal(entries(), other.entries());
}

std::string PermissionList::to_string() const {
  if (empty()) return "";
  Variant::ArrayType pairs;
  for (const auto& entry : entries()) {
    pairs.push_back(Variant::array_of(entry.get_group(), permission_to_json_word(entry.get_level())));
  }
  return to_json_string(Variant(std::move(pairs)));
}

const Permission* PermissionList::find(std::string_view group) const {
  const auto all = entries();
  const auto found = std::ranges::lower_bound(all, group, std::less(), &Permission::get_group);
  return found != all.end() && found->get_group() == group ? &*found : nullptr;
}

void PermissionList::assign(std::vector<Permission> entries) {
  std::stable_sort(entries.begin(), entries.end());
  entries.erase(std::ranges::unique(entries, {}, &Permission::get_group).begin(), entries.end());
  entries_ = entries.empty() ? nullptr : std::make_shared<const std::vector<Permission>>(std::move(entries));
}

std::ostream& operator<<(std::ostream& out, const PermissionList& list) { return out << list.to_string(); }

std::string permission_to_json_word(PermissionLevel level) {
  if (level < PermissionLevel::none || level > PermissionLevel::never) {
    throw exception(broker_error::json_convert_error, "Trying to serialize unknown permission");
  }
  return permission_level_to_string(level);
}

}  // namespace drovan
