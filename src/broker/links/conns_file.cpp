/*
 * Keeps the registered links in memory and mirrors them to a JSON text with one member for each
 * link. The first operation parses the text and later ones work on the cached entries: additions
 * are appended in place, while removals and permission changes write the whole text again.
 * Operations on the entries take the mutex, which the private helpers expect to be held. A change
 * goes to the storage first and to the cache after it, so a write that throws leaves the cached
 * entries as they were.
 */
#include "broker/links/conns_file.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "broker/broker_files.h"
#include "core/file_descriptor.h"
#include "core/file_utils.h"
#include "core/json_document.h"
#include "core/json_node_tree.h"
#include "core/json_utils.h"
#include "core/logging.h"

namespace drovan {
namespace {

constexpr const char* profile_key = "$is";
constexpr const char* dsid_key = "$$dsId";
constexpr const char* group_key = "$group";
constexpr const char* permissions_key = "?permissions";

// These members of a link's object describe the link itself. Any other key there is either its own
// permission list or the first segment of a path below it.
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
  // Nesting spells out the path: with {"a": {"b": {"?permissions": list}}} in a link's object,
  // `holder` goes from "/" to "/a" and "/a/b", and the list is stored for "/a/b".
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

// Serves appends as well as whole files: `append` cuts off the first and last byte, so the text
// has to start and end with the braces of the root object.
std::string text_of(const std::vector<const ConnsFileEntry*>& entries) {
  JsonNodeTree document;
  JsonNode& root = *document.find_node("/");
  for (const ConnsFileEntry* entry : entries) write_entry(root.add_node(entry->name), *entry);
  return document.serialize();
}

/// A crash during an append leaves the text as it was, then the rest of what was appended, which lacks its first byte:
/// after other entries a comma, so that it starts with the quote of a name; after "{}" that quote, so that it starts
/// with what follows it.
std::optional<std::string_view> before_torn_append(std::string_view text) {
  rapidjson::Document ignored;
  const auto error = json_try_parse(text, ignored, JsonDepth::own_file);
  if (!error) return std::nullopt;
  // The text before the error is whole only if the error is that more follows it.
  const std::string_view before = text.substr(0, error->offset);
  // With {"a":{}}"b":{}} the error is at offset 8, and the quote there shows an append cut short
  // after {"a":{}}. An append to an empty object leaves {}b":{}} instead, so "{}" is accepted
  // whatever follows it.
  if (before != "{}" && !text.substr(error->offset).starts_with('"')) return std::nullopt;
  if (json_try_parse(before, ignored, JsonDepth::own_file)) return std::nullopt;
  return before;
}

}  // namespace

std::string FileConnsLoaderWriter::do_load_conns() { return file_utils::read_file(path_); }
void FileConnsLoaderWriter::do_write_conns(std::string_view text) { save_broker_file(path_, text); }

// The closing brace is replaced last, by one byte, which the disk writes whole: up to then the old text stands.
void FileConnsLoaderWriter::do_append_conns(std::string_view members) {
  const FileDescriptor file = FileDescriptor::open(path_, O_WRONLY);
  struct stat status {};
  const auto fail = [&](const std::error_code& error) {
    throw exception(broker_error::internal_error, path_.string() + ": " + error.message());
  };
  if (!file || ::fstat(file.get(), &status) != 0) fail(last_system_error());
  const off_t end = status.st_size;
  // Syncs after each write, so that the appended rest is on the disk before the closing brace
  // gives way to the byte that joins them.
  const auto write_at = [&](off_t offset, std::string_view bytes) {
    if (::lseek(file.get(), offset, SEEK_SET) != offset) return last_system_error();
    if (const auto error = file.write_all(bytes)) return error;
    return file.sync();
  };
  // For {"a":{}} and members ,"b":{} this writes "b":{}} at offset 8 and then the comma at offset
  // 7, which makes {"a":{},"b":{}}. `members` must not be empty.
  std::string rest(members.substr(1));
  rest += '}';
  std::error_code error = write_at(end, rest);
  if (!error) error = write_at(end - 1, members.substr(0, 1));
  if (!error) return;
  // Cuts off what was appended, as far as that works: its own result is dropped, since the first
  // error is the one to report. The old closing brace may be overwritten by then, which is why
  // `ConnsFile::append` asks for a rewrite after a failure.
  std::ignore = ::ftruncate(file.get(), end);
  fail(error);
}

// Only the first segment can clash with the link's own fields: "/$group/a" is refused, while
// "/a/$group" is fine. The permissions key is refused at any depth, because
// `build_permission_list` would take it for a list instead of a node.
bool ConnsFile::can_hold_permissions(const NodePath& path) {
  if (path.begin() != path.end() && is_link_field(path.begin()->to_string())) return false;
  return std::none_of(path.begin(), path.end(), [](const NodePath& segment) { return segment == permissions_key; });
}

std::vector<ConnsFileEntry> ConnsFile::load() const {
  const std::lock_guard lock(mutex_);
  std::vector<ConnsFileEntry> loaded;
  for (const auto& [name, entry] : entries()) loaded.push_back(entry);
  return loaded;
}

// Outcomes match `added` by index. Within one call the first entry of a name wins: a second one is
// `name_taken` even if its DsId is the same.
std::vector<ConnsFile::Added> ConnsFile::add_entries(std::span<ConnsFileEntry> added) {
  const std::lock_guard lock(mutex_);
  Entries& stored = entries();
  std::vector<Added> outcomes;
  std::vector<ConnsFileEntry> appended;
  const auto is_new = [&](const std::string& name) {
    return std::ranges::none_of(appended, [&](const auto& entry) { return entry.name == name; });
  };
  for (ConnsFileEntry& entry : added) {
    const auto holder = stored.find(entry.name);
    if (holder == stored.end() && is_new(entry.name)) {
      appended.push_back(entry);
      outcomes.push_back(Added::appended);
    } else if (holder != stored.end() && holder->second.dsid == entry.dsid) {
      entry.permissions = holder->second.permissions;
      outcomes.push_back(Added::already_there);
    } else {
      outcomes.push_back(Added::name_taken);
    }
  }
  if (appended.empty()) return outcomes;
  append(appended);
  for (ConnsFileEntry& entry : appended) stored.emplace(entry.name, std::move(entry));
  return outcomes;
}

void ConnsFile::remove_entries(const std::set<std::string>& names) {
  const std::lock_guard lock(mutex_);
  Entries kept = entries();
  if (std::erase_if(kept, [&](const auto& entry) { return names.contains(entry.first); }) == 0) return;
  create_file(kept);
  entries_ = std::move(kept);
}

void ConnsFile::add_or_update_permissions(const std::string& name, const NodePath& path, const PermissionList& list) {
  if (!can_hold_permissions(path)) throw rapidjson_runtime_error("IsObject()");
  const std::lock_guard lock(mutex_);
  Entries changed = entries();
  const auto entry = changed.find(name);
  if (entry == changed.end()) throw exception(broker_error::conns_json_name_not_found, name);
  auto& lists = entry->second.permissions;
  const auto stored = std::ranges::find(lists, path, &ConnsFileEntry::Permissions::value_type::first);
  if (stored == lists.end()) {
    if (!list.empty()) lists.emplace_back(path, list);
  } else if (list.empty()) {
    lists.erase(stored);
  } else {
    stored->second = list;
  }
  create_file(changed);
  entries_ = std::move(changed);
}

// The cache is set only if reading succeeds, so after a failure the next operation reads the file
// again and finds a repaired one.
ConnsFile::Entries& ConnsFile::entries() const {
  if (!entries_) entries_ = read_file();
  return *entries_;
}

ConnsFile::Entries ConnsFile::read_file() const {
  std::string text;
  try {
    text = storage_->do_load_conns();
  } catch (const exception& failure) {
    // Only a missing file counts as an empty register. Treating another read failure so would
    // replace a file that may still hold links.
    if (failure.code() != broker_error::file_not_found) throw;
    SYLVAN_DEBUG(l1, "ConnsFile", "File 'conns.json' does not exist. Creating conns.json file.", failure.what());
    create_file({});
    return {};
  }
  std::string_view whole = text;
  if (const auto before = before_torn_append(text)) {
    SYLVAN_LOG(warning, broker_error::json_parse_error, "conns.json", "Dropping an addition that a crash cut short",
               whole.substr(before->size()).size());
    whole = *before;
  }
  Entries entries;
  try {
    const Variant document = json_parse(whole, JsonDepth::own_file);
    SYLVAN_DEBUG(l3, "ConnsFile", "Starting to iterate over links in conns.json");
    for (const auto& [name, object] : document.as_map()) entries.emplace(name, read_entry(name, object));
    SYLVAN_DEBUG(l3, "ConnsFile", "Ended iteration over links in conns.json");
  } catch (const exception& failure) {
    throw exception(failure.code(), failure.detail() + (failure.detail().empty() ? "in " : ": in ") + storage_->name() +
                                        ", which the broker never overwrites: repair it, or move it away to "
                                        "start without registered links");
  }
  // An append overwrites the last byte, which has to be the brace. A text such as {} with a line
  // break after it parses, but the break would be replaced instead, so the first addition rewrites
  // it.
  rewrite_needed_ = whole.size() != text.size() || !whole.ends_with('}');
  if (whole.size() != text.size()) create_file(entries);
  return entries;
}

void ConnsFile::create_file(const Entries& entries) const {
  std::vector<const ConnsFileEntry*> all;
  all.reserve(entries.size());
  for (const auto& [name, entry] : entries) all.push_back(&entry);
  const std::string text = text_of(all);
  SYLVAN_DEBUG(l1, "ConnsFile", "Writing conns.json", text);
  storage_->do_write_conns(text);
  rewrite_needed_ = false;
}

// Expects the cache to be filled already, and leaves it to `add_entries` to put the new entries
// there.
void ConnsFile::append(const std::vector<ConnsFileEntry>& added) {
  if (rewrite_needed_) {
    Entries all = *entries_;
    for (const ConnsFileEntry& entry : added) all.emplace(entry.name, entry);
    return create_file(all);
  }
  std::vector<const ConnsFileEntry*> pointers;
  for (const ConnsFileEntry& entry : added) pointers.push_back(&entry);
  const std::string members = text_of(pointers);  // an object: its braces go
  std::string appended = entries_->empty() ? "" : ",";
  appended.append(members, 1, members.size() - 2);
  SYLVAN_DEBUG(l1, "ConnsFile", "Appending to conns.json", appended);
  try {
    storage_->do_append_conns(appended);
  } catch (...) {
    // How much of the append reached the file is unknown, so the next change may not build on its
    // end.
    rewrite_needed_ = true;
    throw;
  }
}

}  // namespace drovan
