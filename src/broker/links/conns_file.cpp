#include "broker/links/conns_file.h"

#include <algorithm>

#include "broker/broker_files.h"
#include "core/file_utils.h"
#include "core/json_node_tree.h"
#include "core/json_utils.h"
#include "core/logging.h"

namespace drovan {
namespace {

constexpr const char* profile_key = "$is";
constexpr const char* dsid_key = "$$dsId";
constexpr const char* group_key = "$group";
constexpr const char* permissions_key = "?permissions";

bool is_link_field(std::string_view key) { return key == profile_key || key == dsid_key || key == group_key; }

const std::string& required_text(const Variant& object, const char* key) {
  static const Variant absent;
  const Variant* value = object.get(key);
  return (value ? *value : absent).as_string();
}

/// Reads one member of the object that stands for the node at `holder`.
void build_permission_list(ConnsFileEntry& entry, const std::string& key, const Variant& value,
                           const NodePath& holder) {
  if (key == permissions_key) {
    if (const auto list = PermissionList::create_from_variant(value); !list.empty()) {
      entry.permissions.emplace_back(holder, list);
    }
    return;
  }
  if (!value.is_map()) {
    throw exception(broker_error::invalid_permission_list_format, "conns.json permission list has to be an object");
  }
  const NodePath path = holder / key;
  for (const auto& [inner_key, inner] : value.as_map()) build_permission_list(entry, inner_key, inner, path);
}

ConnsFileEntry read_entry(const std::string& name, const Variant& object) {
  const std::string& profile = required_text(object, profile_key);
  const std::string& dsid = required_text(object, dsid_key);
  SYLVAN_DEBUG(l3, "ConnsFile", "Generating conns entry", name, profile, dsid);
  ConnsFileEntry entry{name, DsId::parse(dsid), profile};
  for (const auto& [key, value] : object.as_map()) {
    if (key == group_key) entry.group = value.as_string();
    if (!is_link_field(key)) build_permission_list(entry, key, value, "/");
  }
  return entry;
}

void write_entry(JsonNode& object, const ConnsFileEntry& entry) {
  object.update_member(profile_key, entry.profile);
  object.update_member(dsid_key, entry.dsid.get_id());
  object.update_member(group_key, entry.group);
  for (const auto& [path, list] : entry.permissions) {
    JsonNode* node = &object;
    for (const NodePath& segment : path) node = &node->add_node(segment.to_string());
    node->update_member(permissions_key, json_parse(list.to_string()));
  }
}

/// Null if there is none. `entries` are in the order of their names.
ConnsFileEntry* find_entry(std::span<ConnsFileEntry> entries, const std::string& name) {
  const auto found = std::ranges::lower_bound(entries, name, {}, &ConnsFileEntry::name);
  return found != entries.end() && found->name == name ? &*found : nullptr;
}

}  // namespace

std::string FileConnsLoaderWriter::do_load_conns() { return file_utils::read_file(path_); }
void FileConnsLoaderWriter::do_write_conns(std::string_view text) { save_broker_file(path_, text); }

bool ConnsFile::can_hold_permissions(const NodePath& path) {
  if (path.begin() != path.end() && is_link_field(path.begin()->to_string())) return false;
  return std::none_of(path.begin(), path.end(), [](const NodePath& segment) { return segment == permissions_key; });
}

std::vector<ConnsFileEntry> ConnsFile::load() const {
  const std::lock_guard lock(mutex_);
  return read_file();
}

std::vector<ConnsFile::Added> ConnsFile::add_entries(std::span<ConnsFileEntry> added) {
  const std::lock_guard lock(mutex_);
  auto entries = read_file();
  const std::size_t stored = entries.size();
  std::vector<Added> outcomes;
  for (ConnsFileEntry& entry : added) {
    const ConnsFileEntry* holder = find_entry(std::span(entries).first(stored), entry.name);
    if (!holder) {
      entries.push_back(entry);
      outcomes.push_back(Added::appended);
    } else if (holder->dsid == entry.dsid) {
      entry.permissions = holder->permissions;
      outcomes.push_back(Added::already_there);
    } else {
      outcomes.push_back(Added::name_taken);
    }
  }
  if (entries.size() != stored) create_file(entries);
  return outcomes;
}

void ConnsFile::remove_entries(const std::set<std::string>& names) {
  const std::lock_guard lock(mutex_);
  auto entries = read_file();
  if (std::erase_if(entries, [&](const auto& entry) { return names.contains(entry.name); }) != 0) create_file(entries);
}

void ConnsFile::add_or_update_permissions(const std::string& name, const NodePath& path, const PermissionList& list) {
  if (!can_hold_permissions(path)) throw rapidjson_runtime_error("IsObject()");
  const std::lock_guard lock(mutex_);
  auto entries = read_file();
  ConnsFileEntry* entry = find_entry(entries, name);
  if (!entry) throw exception(broker_error::conns_json_name_not_found, name);
  auto& lists = entry->permissions;
  const auto stored = std::ranges::find(lists, path, &ConnsFileEntry::Permissions::value_type::first);
  if (stored == lists.end()) {
    if (!list.empty()) lists.emplace_back(path, list);
  } else if (list.empty()) {
    lists.erase(stored);
  } else {
    stored->second = list;
  }
  create_file(entries);
}

std::vector<ConnsFileEntry> ConnsFile::read_file() const {
  std::string text;
  try {
    text = storage_->do_load_conns();
  } catch (const exception& failure) {
    if (failure.code() != broker_error::file_not_found) throw;
    SYLVAN_DEBUG(l1, "ConnsFile", "File 'conns.json' does not exist. Creating conns.json file.", failure.what());
    create_file({});
    return {};
  }
  const Variant document = json_parse(text, JsonDepth::own_file);
  SYLVAN_DEBUG(l3, "ConnsFile", "Starting to iterate over links in conns.json");
  std::vector<ConnsFileEntry> entries;
  for (const auto& [name, object] : document.as_map()) entries.push_back(read_entry(name, object));
  SYLVAN_DEBUG(l3, "ConnsFile", "Ended iteration over links in conns.json");
  return entries;
}

void ConnsFile::create_file(const std::vector<ConnsFileEntry>& entries) const {
  JsonNodeTree document;
  JsonNode& root = *document.find_node("/");
  for (const ConnsFileEntry& entry : entries) write_entry(root.add_node(entry.name), entry);
  const std::string text = document.serialize();
  SYLVAN_DEBUG(l1, "ConnsFile", "Writing conns.json", text);
  storage_->do_write_conns(text);
}

}  // namespace drovan
