#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/actor.h"

namespace drovan {

/// Knows which nodes have a redo log, so that the others need not ask the file system. For any thread.
///
/// It is an actor only so that each System keeps one, at "/@redo". Making it sets the bound of open log files, which
/// holds for the whole process, from the System's settings: a process runs one System that keeps logs.
class RedoFolderIndex final : public Actor {
 public:
  static std::shared_ptr<RedoFolderIndex> of(ISystem& system);

  explicit RedoFolderIndex(ISystem& system);

  const NodePath& get_path() const override;

  /// True for every node as long as the folder of the logs cannot be listed.
  bool may_have_log(const NodePath& node_path);
  void add(const NodePath& node_path);
  /// The nodes at or below `base` that have a log. The first call reads the name file of every log folder.
  std::vector<NodePath> logged_below(const NodePath& base);

 private:
  bool list_folder();
  void read_node_paths();

  std::mutex mutex_;
  std::unordered_set<std::uint64_t> folder_ids_;
  std::set<std::string, std::less<>> node_paths_;
  bool listed_ = false;
  bool paths_read_ = false;
};

}  // namespace drovan
