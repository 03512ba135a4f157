/*
 * Turns JSON text into a tree of nodes, lets it be edited and writes it back. Parsing goes through
 * a RapidJSON document, from which names and values are copied into the nodes, so the document can
 * go afterwards. Each node keeps its members in a vector and, once there are enough of them, also
 * an index from name to place. Every change to the vector has to keep the two in step.
 */
#include "core/json_node_tree.h"

#include <algorithm>

#include "core/json_document.h"

namespace drovan {
namespace {

constexpr std::size_t longest_scan = 12;

void read_object(const rapidjson::Value& object, JsonNode& node) {
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    const std::string name(member->name.GetString(), member->name.GetStringLength());
    if (node.find(name)) continue;
    // An object becomes a child only if its name may belong to one; under a name like "$x" it is
    // kept whole as a value.
    if (member->value.IsObject() && !JsonNode::is_own_member(name)) {
      read_object(member->value, node.add_node(name));
    } else {
      Variant value;
      from_json(member->value, value);
      node.update_member(name, std::move(value));
    }
  }
}

void write_object(JsonWriter& writer, const JsonNode& node) {
  writer.StartObject();
  for (const auto& [name, value, child] : node.members()) {
    writer.String(name);
    if (child) {
      write_object(writer, *child);
    } else {
      to_json(writer, value);
    }
  }
  writer.EndObject();
}

}  // namespace

const JsonNode::Member* JsonNode::find(const std::string& name) const {
  if (index_.empty()) {
    const auto found = std::ranges::find(members_, name, &Member::name);
    return found == members_.end() ? nullptr : &*found;
  }
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &members_[found->second];
}

void JsonNode::update_member(const std::string& name, Variant value) {
  auto& member = find_or_append(name);
  member.value = std::move(value);
  // Frees the child and everything below it, so pointers that find_node gave into that part are no
  // longer valid.
  member.child.reset();
}

JsonNode& JsonNode::add_node(const std::string& name) {
  auto& member = find_or_append(name);
  // A member that held a plain value loses it and becomes an empty child in the same place.
  if (!member.child) member = {name, {}, std::make_unique<JsonNode>()};
  return *member.child;
}

bool JsonNode::remove_member(const std::string& name) {
  const auto* member = find(name);
  if (!member) return false;
  const auto place = static_cast<std::size_t>(member - members_.data());
  if (!index_.empty()) {
    // Must come before the move below, which takes the last member's name away. If the removed
    // member is itself the last, the entry written here is the one erased next. Removing b from a,
    // b, c, d leaves a, d, c.
    index_[members_.back().name] = place;
    index_.erase(name);
  }
  if (member != &members_.back()) members_[place] = std::move(members_.back());
  members_.pop_back();
  return true;
}

void JsonNode::remove_own_members() {
  std::erase_if(members_, [](const Member& member) { return is_own_member(member.name); });
  // Erasing shifts the members behind, so the stored places no longer hold and the index is built
  // anew.
  index_.clear();
  extend_index();
}

JsonNode::Member& JsonNode::find_or_append(const std::string& name) {
  if (const auto* member = find(name)) return const_cast<Member&>(*member);
  members_.push_back({name});
  extend_index();
  return members_.back();
}

void JsonNode::extend_index() {
  // The 13th member triggers the first build, which enters all 13. An index with entries is kept
  // up even when removals bring the count down to 12 or fewer.
  if (index_.empty() && members_.size() <= longest_scan) return;
  // Names are distinct, so the size of the index is also the first place not yet entered.
  for (auto place = index_.size(); place < members_.size(); ++place) index_.emplace(members_[place].name, place);
}

JsonNodeTree JsonNodeTree::parse(std::string_view text) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  const auto document = json_parse_document(text, JsonDepth::own_file);
  if (!document.IsObject()) throw exception(node_error::invalid_serialization_file);
  JsonNodeTree tree;
  read_object(document, tree.root_);
  return tree;
}

JsonNode* JsonNodeTree::find_node(const NodePath& path) {
  // An empty path skips the loop and yields the root.
  JsonNode* node = &root_;
  for (const auto& segment : path) {
    const auto* member = node->find(segment.to_string());
    if (!member || !member->child) return nullptr;
    node = member->child.get();
  }
  return node;
}

std::string JsonNodeTree::serialize() const {
  std::string text;
  JsonWriter writer(text);
  write_object(writer, root_);
  return text;
}

}  // namespace drovan
