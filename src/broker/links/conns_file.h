#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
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

/// Where the text of "conns.json" is kept. Both throw when they fail; reading throws `broker_error::file_not_found`
/// if there is none.
class ConnsLoaderWriter {
 public:
  virtual ~ConnsLoaderWriter() = default;

  virtual std::string do_load_conns() = 0;
  virtual void do_write_conns(std::string_view text) = 0;
};

class FileConnsLoaderWriter : public ConnsLoaderWriter {
 public:
  explicit FileConnsLoaderWriter(const std::filesystem::path& folder) : path_(folder / "conns.json") {}

  std::string do_load_conns() override;
  void do_write_conns(std::string_view text) override;

 private:
  std::filesystem::path path_;
};

/// The stored register of links, as docs/broker-files.md describes it. Any thread may use it.
///
/// Each operation reads the file afresh and writes it at most once. One that throws has left it as it was, so a
/// damaged file is never overwritten.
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
  std::vector<ConnsFileEntry> read_file() const;
  void create_file(const std::vector<ConnsFileEntry>& entries) const;

  const std::unique_ptr<ConnsLoaderWriter> storage_;
  mutable std::mutex mutex_;
};

}  // namespace drovan
