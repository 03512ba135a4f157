#include "node/list_update_response.h"

#include "node/permission_list.h"

namespace drovan {
namespace {

/// Calls `add(key, value)` for the fields that both a node's own list and its parent's show.
template <class Add>
void for_each_field(const NodeListDescription& node, Add add) {
  add("$is", node.is);
  if (!node.type.empty()) add("$type", node.type);
  if (!node.display_name.empty()) add("$name", node.display_name);
  if (is_invokable(node.invokable)) add("$invokable", permission_level_to_string(node.invokable));
  if (node.hidden) add("$hidden", true);
  if (node.writable != Writable::never) add("$writable", to_string(node.writable));
}

Variant shown(const std::string& key, const Variant& value) { return Configs::is_secret(key) ? Variant() : value; }

void add_row(Variant::ArrayType& rows, std::string key, Variant value) {
  rows.push_back(Variant::array_of(std::move(key), std::move(value)));
}

}  // namespace

Variant ListUpdateResponse::remove_row(const std::string& name) {
  return Variant::MapType{{"change", "remove"}, {"name", name}};
}

Variant::ArrayType ListUpdateResponse::own_rows(const Node& node) {
  Variant::ArrayType rows;
  for_each_field(node.get_list_description(),
                 [&](const char* key, Variant value) { add_row(rows, key, std::move(value)); });
  for (const auto& [key, value] : node.configs()) add_row(rows, key, shown(key, value));
  for (const auto& [key, value] : node.attributes()) add_row(rows, key, value);
  return rows;
}

void ListUpdateResponse::add_child_row(Variant::ArrayType& rows, const NodeListDescription& child) {
  if (child.name.find("_@") == std::string::npos) rows.push_back(child_row(child));
}

Variant ListUpdateResponse::child_row(const NodeListDescription& child) {
  Variant::MapType summary;
  for_each_field(child, [&](const char* key, Variant value) { summary.emplace(key, std::move(value)); });
  if (child.permission != PermissionLevel::read)
    summary.emplace("$permission", permission_to_json_word(child.permission));
  if (!child.attributes.is_null()) {
    for (const auto& [key, value] : child.attributes.as_map()) summary.emplace(key, shown(key, value));
  }
  return Variant::array_of(child.name, std::move(summary));
}

}  // namespace drovan
