#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/system.h"
#include "node/path_pattern_callbacks.h"
#include "node/stored_node.h"

namespace drovan {

/// Has the node actors create the nodes of an image, each after its parent. Runs in the mailbox of the image's owner,
/// which leaves the image alone until the end.
class TreeRestore : public std::enable_shared_from_this<TreeRestore> {
 public:
  /// Gets the first error of a creation, and whether a node or a member was left out. Such nodes are gone from the
  /// image.
  using Handler = std::function<void(const std::error_code& error, bool skipped)>;

  TreeRestore(Actor& owner, JsonNodeTree& tree, PathPatternCallbacks& callbacks, Handler on_end)
      : owner_(owner.shared_from_this()),
        tree_(tree),
        callbacks_(callbacks),
        reader_(owner.system()),
        on_end_(std::move(on_end)) {}

  void start();

 private:
  struct Entry {
    NodePath parent;
    std::string name;
    const JsonNode* object;
  };

  void request_children(const NodePath& path, const JsonNode& object);
  void request(Entry entry);
  void on_created(const Entry& entry, const std::error_code& error);
  void skip(const Entry& entry, const std::error_code& reason);
  void end_if_complete();

  const std::shared_ptr<Actor> owner_;
  JsonNodeTree& tree_;
  PathPatternCallbacks& callbacks_;
  StoredNodeReader reader_;
  Handler on_end_;
  std::size_t requested_ = 0;
  std::vector<Entry> skipped_;
  std::error_code first_error_;
};

}  // namespace drovan
