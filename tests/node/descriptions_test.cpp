/*
 * Checks what NodeBuilder, NodeUpdater and Action do without any running actors: which misuse
 * throws while a description is being written, and what a Node looks like once the description is
 * applied. The fixture puts built nodes under a bare root with NodeBuilder::add_nodes and changes
 * them with NodeUpdater::update_node. Results are compared as list rows, so one JSON array covers
 * type, configs, attributes and action together. An update also returns an UpdateChange, which
 * tells whether the node's own rows or its parent's row for it are affected.
 */
#include "core/json_utils.h"
#include "node/list_update_response.h"
#include "node/node_builder.h"
#include "node/node_updater.h"
#include "support/expect_error.h"

namespace drovan {
namespace {

using Builder = orn_sdk::NodeBuilder;
using Updater = orn_sdk::NodeUpdater;

// The empty child list keeps the rows to the node's own metadata.
Variant rows_of(const Node& node) { return ListUpdateResponse::update_list(node, {}); }

TEST(Descriptions, MisuseIsRefusedAtOnce) {
  Builder builder("/");
  EXPECT_ERROR(builder.hidden(), orn_error::no_node_defined, "NodeBuilder::hidden()");
  // The last name is spelled as characters because a literal "a\0" would end at the null and
  // arrive as the valid name "a".
  for (const std::string& name : std::vector<std::string>{"", "a/b", "a?", "$name", "@subscription", {'a', '\0'}}) {
    EXPECT_ERROR(builder.make_node(name), orn_error::invalid_name_characters) << name;
  }
  // Spaces, dots and an inner @ are accepted, in contrast to the leading @ refused above. The
  // number type is what makes the enum values and the text area below a mismatch.
  builder.make_node("a b.c@d").type(ValueType::number);
  EXPECT_ERROR(builder.enum_values("a"), node_error::node_builder_error, "Node has no enum or bool type");
  // The two-argument form is refused for a node that is never writable, even though the second
  // argument is empty.
  EXPECT_ERROR(builder.writable(Writable::never, {}), orn_error::node_not_writable);
  EXPECT_ERROR(builder.config("is", 1), node_error::node_builder_error,
               "Reserved config key '$is' is not allowed as custom config");
  EXPECT_ERROR(builder.editor(editor::Number()), orn_error::editor_type_not_allowed);
  EXPECT_ERROR(builder.editor(editor::TextArea()), orn_error::editor_value_type_mismatch, "textarea");

  EXPECT_ERROR(Action(PermissionLevel::list, {}), orn_error::invalid_permission);
  EXPECT_ERROR(ActionParameter("p", ValueType::number).editor(editor::Enum("a")), orn_error::editor_value_type_mismatch,
               "enum");

  // One name is too few for a bool, while an enum accepts a single "a".
  EXPECT_ERROR(Updater("/").type(ValueType::bool_).enum_values("a"), node_error::node_update_error);
  EXPECT_ERROR(Updater("/").remove_config("type"), node_error::node_update_error);
  EXPECT_ERROR(Updater("/").attribute("", 1), node_error::node_update_error, "Empty attribute keys are not allowed");
}

class AppliedDescriptions : public testing::Test {
 protected:
  // Returns only the first node that was added; at(0) throws if the builder added none.
  std::shared_ptr<Node> build(const Builder& builder) { return NodeBuilder::add_nodes(root, builder).at(0); }

  std::shared_ptr<Node> root = NodeFactory::create_root_node("/", "node");
};

TEST_F(AppliedDescriptions, AnActionLooksTheSameWhetherBuiltOrPutInPlaceOfAnother) {
  Action action(PermissionLevel::write, {});
  action.result_type = ActionResultType::table;
  // The default "info" is not among the editor's choices and still appears in the rows, so the
  // choices do not restrict the default.
  action.params.emplace_back("Level", ValueType::string).editor(editor::Enum("fatal,error")).default_value = "info";
  action.params.emplace_back("n", ValueType::number).editor(editor::MinMax(1, 9)).placeholder = "count";
  action.params.emplace_back("zip", ValueType::binary).editor(editor::FileInput(".zip"));
  action.columns.emplace_back("state", ValueType::enum_).enum_values = "a,b";
  action.columns.emplace_back("file", ValueType::binary).editor(editor::Download("f"));
  const auto expected = json_parse(R"([["$is","node"], ["$invokable","write"],
      ["$columns", [{"name":"state", "type":"enum[a,b]"},
                    {"name":"file", "type":"binary", "editor":"download", "editorMeta":{"fileName":"f"}}]],
      ["$params", [{"name":"Level", "type":"string", "default":"info", "editor":"enum[fatal,error]"},
                   {"name":"n", "type":"number", "placeholder":"count", "editor":"int", "min":1, "max":9},
                   {"name":"zip", "type":"binary", "editor":"fileinput", "editorMeta":{"accept":".zip"}}]],
      ["$result","table"]])");
  EXPECT_EQ(rows_of(*build(Builder("/").make_node("a").action(action))), expected);

  // This action has a group and the next one has none, so a group row left over after the
  // replacement would break the comparison.
  Action earlier(PermissionLevel::read, {});
  earlier.action_group = "G";
  const auto node = build(Builder("/").make_node("b").action(earlier));
  EXPECT_EQ(*node->configs().get("$actionGroupSubTitle"), "");
  // The level goes from read to write, and $invokable is part of the row that the parent shows for
  // this node.
  EXPECT_EQ(NodeUpdater::update_node(node, Updater("/b").action(action)), UpdateChange::child_description);
  EXPECT_EQ(rows_of(*node), expected);
}

TEST_F(AppliedDescriptions, NodesAreAttachedAllOrNoneAndDuplicatesAreSkipped) {
  // Only "b" has a bad key, but the valid "a" before it must not stay behind either.
  EXPECT_ERROR(build(Builder("/").make_node("a").make_node("b").config("a:b", 1)), broker_error::invalid_metadata_key);
  EXPECT_EQ(root->count_children(), 0U);

  Builder builder("/");
  // The value 42 does not fit the string type and is dropped without an error. The second "a" is
  // bare: had it replaced the first, the type, editor and attribute would be missing from the
  // rows.
  builder.make_node("a").type(ValueType::string).value(42).editor(editor::TextArea()).attribute("x", 1).make_node("a");
  ASSERT_EQ(NodeBuilder::add_nodes(root, builder).size(), 1U);
  EXPECT_TRUE(root->get_child("a")->get_value().is_null());
  EXPECT_EQ(rows_of(*root->get_child("a")),
            json_parse(R"([["$is","node"],["$type","string"],["$editor","textarea"],["@x",1]])"));
}

TEST_F(AppliedDescriptions, AnUpdateSaysHowFarItReaches) {
  using enum UpdateChange;
  const Action action(PermissionLevel::read, {});
  const auto node =
      build(Builder("/").make_node("a").display_name("A").type(ValueType::enum_).enum_values("a").action(action));
  const auto update = [] { return Updater("/a"); };
  // The steps run in order on one node, so each starts from what the earlier ones left. Within an
  // updater the widest change counts: setting and removing "c" alone stays in the node, but
  // hidden() reaches the parent's row. Putting the same action again still gives node_only, not
  // none.
  const std::pair<Updater, UpdateChange> steps[] = {
      {update().display_name("A").enum_values("a").clear_hidden().remove_config("absent"), none},
      {update().enum_values("x,y"), child_description},
      {update().config("c", 1), node_only},
      {update().config("c", 2).remove_config("c").hidden(), child_description},
      {update().attribute("x", 1), child_description},
      {update().remove_attribute("x"), child_description},
      {update().action(action), node_only},
      {update().remove_action(), child_description},
      {update().writable(Writable::config), child_description},
      {update().writable(Writable::config).remove_action(), none},
  };
  // The pointer difference prints the index of the step that failed.
  for (const auto& step : steps) EXPECT_EQ(NodeUpdater::update_node(node, step.first), step.second) << &step - steps;
  // Removing the action takes away $invokable, while $columns, $params and $result stay.
  const auto expected = json_parse(R"([["$is","node"], ["$type","enum[x,y]"], ["$name","A"], ["$hidden",true],
      ["$writable","config"], ["$columns",[]], ["$params",[]], ["$result","values"]])");
  EXPECT_EQ(rows_of(*node), expected);

  // The display name and "c" are valid, but the bad attribute key comes last, so the unchanged
  // rows show that an update is applied as a whole or not at all.
  EXPECT_ERROR(NodeUpdater::update_node(node, update().display_name("B").config("c", 1).remove_attribute("a:b")),
               broker_error::invalid_metadata_key);
  EXPECT_EQ(rows_of(*node), expected);
}

}  // namespace
}  // namespace drovan
