/*
 * Checks how a node tree parses, finds, changes and writes its members, with an eye on their
 * order. Removing a member moves others, so lookups by name have to stay right afterwards.
 */
#include "core/json_node_tree.h"

#include "support/expect_error.h"
#include "support/log_capture.h"

namespace drovan {
namespace {

TEST(JsonNodeTree, KeepsTheOrderOfMembersThroughChanges) {
  // The byte order mark is skipped, and of the two members named "z" the first wins.
  auto tree = JsonNodeTree::parse(
      "\xEF\xBB\xBF"
      R"({"z":{"$is":"node","c":{},"@m":{"k":1},"b":{},"a":{}},"s":"text","z":{}})");
  for (const char* path : {"/s", "/z/@m", "/z/x"}) EXPECT_EQ(tree.find_node(path), nullptr) << path;
  auto& z = *tree.find_node("/z");
  z.update_member("$is", "static");
  EXPECT_TRUE(z.remove_member("c"));
  // The last child fills the gap of a removed one: "a" takes the place of "c", ahead of "@m" and
  // "b".
  EXPECT_EQ(tree.serialize(), R"({"z":{"$is":"static","a":{},"@m":{"k":1},"b":{}},"s":"text"})");
  z.remove_own_members();
  z.update_member("?value", 1);
  EXPECT_EQ(tree.serialize(), R"({"z":{"a":{},"b":{},"?value":1},"s":"text"})");
}

TEST(JsonNodeTree, FindsTheRightMembersOfALargeObject) {
  JsonNode node;
  node.update_member("$is", "node");
  for (int i = 0; i < 100; ++i) node.add_node(std::to_string(i)).update_member("?value", i);
  // This removes 99, 96 down to 51, and the loop below 0, 3 up to 48, so exactly the multiples of
  // 3 are gone.
  for (int i = 99; i >= 50; i -= 3) node.remove_member(std::to_string(i));
  node.remove_own_members();
  for (int i = 0; i < 50; i += 3) node.remove_member(std::to_string(i));
  for (int i = 0; i < 100; ++i) {
    const auto* member = node.find(std::to_string(i));
    ASSERT_EQ(member == nullptr, i % 3 == 0) << i;
    EXPECT_TRUE(!member || member->child->find("?value")->value == i) << i;
  }
}

TEST(JsonNodeTree, OnlyAnObjectIsATree) {
  const test::LogCapture log;
  // This is valid JSON, so it fails as a tree and not as text.
  EXPECT_ERROR(JsonNodeTree::parse("[]"), node_error::invalid_serialization_file);
  EXPECT_ERROR(JsonNodeTree::parse(""), broker_error::json_parse_error);
}

}  // namespace
}  // namespace drovan
