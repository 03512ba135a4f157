#include "node/list_response.h"

#include "core/logging.h"
#include "node/node_metadata.h"

namespace drovan {
namespace {

void require(bool well_formed) {
  if (!well_formed) throw exception(dsa_protocol_error::malformed_list_response);
}

NodeListDescription read_child(const std::string& name, const Variant& summary) {
  require(summary.is_map());
  NodeListDescription child{.name = name};
  Variant::MapType others;
  for (const auto& [key, value] : summary.as_map()) {
    if (key == "$is") {
      child.is = value.as_string();
    } else if (key == "$name") {
      child.display_name = value.as_string();
    } else if (key == "$type") {
      child.type = value.as_string();
    } else if (key == "$invokable") {
      child.invokable = permission_level_from_string(value.as_string());
    } else if (key == "$hidden") {
      child.hidden = value.as_bool();
    } else if (key == "$writable") {
      child.writable = writable_from_string(value.as_string());
    } else if (key != "$permission") {
      SYLVAN_DEBUG(l3, "ListResponse", "Adding custom attribute ", key, Configs::is_secret(key) ? Variant() : value);
      others.emplace(key, value);
    }
  }
  if (!others.empty()) child.attributes = Variant(std::move(others));
  return child;
}

void read_pair(ListResponse& response, const Variant::ArrayType& row) {
  require(row.size() == 2 && row[0].is_string());
  const auto& key = row[0].as_string();
  if (key == "$is") {
    response.is = row[1].as_string();
  } else if (Configs::is_config(key)) {
    response.configs.emplace_back(key, row[1]);
  } else if (Attributes::is_attribute(key)) {
    response.attributes.emplace_back(key, row[1]);
  } else {
    response.children.push_back(read_child(key, row[1]));
  }
}

void read_change(ListResponse& response, const Variant& row) {
  require(row.is_map());
  const auto& name = row["name"].as_string();
  const auto& change = row["change"].as_string();
  require(change == "remove" || change == "update");
  response.changes.emplace_back(change == "remove" ? Change::remove : Change::update, name);
}

}  // namespace

ListResponse ListResponse::make_response(StreamStatus stream, const Variant& updates) {
  require(updates.is_array());
  ListResponse response{.stream = stream};
  for (const auto& row : updates.as_array()) {
    if (row.is_array()) {
      read_pair(response, row.as_array());
    } else {
      read_change(response, row);
    }
  }
  return response;
}

Variant without_secrets(const Variant& rows) {
  if (rows.is_map()) {
    Variant::MapType entries;
    for (const auto& [key, value] : rows.as_map())
      entries.emplace(key, Configs::is_secret(key) ? Variant() : without_secrets(value));
    return entries;
  }
  if (!rows.is_array()) return rows;
  Variant::ArrayType items;
  for (const auto& item : rows.as_array()) {
    const bool secret = !items.empty() && items[0].is_string() && Configs::is_secret(items[0].as_string());
    items.push_back(secret ? Variant() : without_secrets(item));
  }
  return items;
}

}  // namespace drovan
