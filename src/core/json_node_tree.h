#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/node_path.h"
#include "core/variant.h"

namespace drovan {

/// The JSON object of one stored node. Its members keep their order, have distinct names and are found in constant
/// time; what is replaced or removed is freed at once.
class JsonNode {
 public:
  struct Member {
    std::string name;
    Variant value;                    ///< Unless the member is a child.
    std::unique_ptr<JsonNode> child;  ///< Keeps its address as long as it is a member.
  };

  /// Whether a member of this name describes the node itself, and so cannot be a child.
  static bool is_own_member(std::string_view name) { return name.find_first_of("$@?") == 0; }

  const std::vector<Member>& members() const { return members_; }
  /// Null if there is no such member.
  const Member* find(const std::string& name) const;

  /// Replaces the member in its place, or appends it.
  void update_member(const std::string& name, Variant value);
  /// The child of that name; a new, empty one if there was none.
  JsonNode& add_node(const std::string& name);
  /// The last member takes the place of the removed one. False if there is no such member.
  bool remove_member(const std::string& name);
  void remove_own_members();

 private:
  Member& find_or_append(const std::string& name);
  void extend_index();

  std::vector<Member> members_;
  std::unordered_map<std::string, std::size_t> index_;  // empty while a scan is quicker
};

/// The image of a stored node tree: one JSON object per node, nested as the nodes are.
class JsonNodeTree {
 public:
  /// Skips a byte-order mark; of a repeated name the first counts. Throws `broker_error::json_parse_error`, or
  /// `node_error::invalid_serialization_file` if the text is no object.
  static JsonNodeTree parse(std::string_view text);

  /// Null if the path leads to no object.
  JsonNode* find_node(const NodePath& path);

  /// Compact JSON.
  std::string serialize() const;

 private:
  JsonNode root_;
};

}  // namespace drovan
