#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/node_path.h"
#include "node/permission_list.h"
#include "protocol/dsid.h"

namespace drovan {

/// One registered link.
struct ConnsFileEntry {
  using Permissions = std::vector<std::pair<NodePath, PermissionList>>;

  std::string name;
  DsId dsid;
  std::string profile;
  std::string group;
  Permissions permissions;  ///< By their paths below the link's node, which is "/". No list is empty.
};

/// Where the text of "conns.json" is kept. All throw when they fail; reading throws `broker_error::file_not_found`
/// if there is none. Each change is on the disk when it returns, and a crash leaves either the old text or the new.
class ConnsLoaderWriter {
 public:
  virtual ~ConnsLoaderWriter() = default;

  virtual std::string do_load_conns() = 0;
  virtual void do_write_conns(std::string_view text) = 0;
  /// Puts `members` in place of the last byte of the stored text, its closing brace, and closes it again.
  ///
  /// A crash in between leaves the old text with more after it, starting with `members` without its first byte.
  virtual void do_append_conns(std::string_view members) = 0;
  /// How messages name the text: the full path of its file.
  virtual std::string name() const { return "conns.json"; }
};

class FileConnsLoaderWriter : public ConnsLoaderWriter {
 public:
  explicit FileConnsLoaderWriter(const std::filesystem::path& folder) : path_(folder / "conns.json") {}

  std::string do_load_conns() override;
  void do_write_conns(std::string_view text) override;
  void do_append_conns(std::string_view members) override;
  std::string name() const override { return std::filesystem::absolute(path_).lexically_normal().string(); }

 private:
  std::filesystem::path path_;
};

/// The stored register of links, as docs/broker-files.md describes it. Any thread may use it.
///
/// It is the file's only writer, so the file is read once and then kept in memory. Each operation writes it at most
/// once: new entries are appended in place, so that admitting a link costs the same however many there are; other
/// changes rewrite it whole. One that throws has left the file and the entries as they were, so a damaged file is
/// never overwritten.
class ConnsFile {
 public:
  enum class Added { appended, already_there, name_taken };

  explicit ConnsFile(std::unique_ptr<ConnsLoaderWriter> storage) : storage_(std::move(storage)) {}

  /// Whether a list can be stored for this path below a link's node: some segments would be read as something else.
  static bool can_hold_permissions(const NodePath& path);

  /// The entries in the order of their names. Creates a missing file.
  std::vector<ConnsFileEntry> load() const;

  /// Returns what became of each entry. One that was there already receives its stored permissions.
  std::vector<Added> add_entries(std::span<ConnsFileEntry> added);
  void remove_entries(const std::set<std::string>& names);
  /// An empty list removes the stored one. Throws `broker_error::conns_json_name_not_found`.
  void add_or_update_permissions(const std::string& name, const NodePath& path, const PermissionList& list);

 private:
  using Entries = std::map<std::string, ConnsFileEntry, std::less<>>;

  /// Reads the file the first time. Needs the mutex.
  Entries& entries() const;
  Entries read_file() const;
  void create_file(const Entries& entries) const;
  void append(const std::vector<ConnsFileEntry>& added);

  const std::unique_ptr<ConnsLoaderWriter> storage_;
  mutable std::mutex mutex_;
  mutable std::optional<Entries> entries_;
  /// Whether the stored text could end otherwise than with the closing brace, so that only a rewrite can change it.
  mutable bool rewrite_needed_ = false;
};

}  // namespace drovan
