/*
 * Checks the node model without a running system: how Node accepts types and values, which
 * metadata keys are valid, how list rows are written and read, and how path patterns are matched.
 * ListUpdateResponse turns a Node and its children into rows, and ListResponse parses such rows
 * back, so one test follows the same data both ways. Refusals are checked together with the state
 * they must leave untouched.
 */
#include <gmock/gmock.h>

#include "core/json_utils.h"
#include "node/list_response.h"
#include "node/list_update_response.h"
#include "node/path_pattern_callbacks.h"
#include "support/expect_error.h"
#include "support/log_capture.h"

namespace drovan {
namespace {

TEST(Node, TakesOnlyValuesOfItsType) {
  // Each row pairs a type text with a JSON array of accepted values and one of refused values.
  // "enum[]" accepts only the empty string, whereas a bare "enum" accepts any string tried here.
  const struct {
    const char *type, *taken, *refused;
  } cases[] = {
      {"number", "[1,-1,0.5]", R"([true,"1",null])"},
      {"bool[off,on]", "[true]", R"(["on"])"},
      {"enum[a,b]", R"(["a","b"])", R"(["c","A",1])"},
      {"enum[]", R"([""])", R"(["a"])"},
      {"enum", R"(["any"])", "[1]"},
      {"dynamic", R"([{},1,"a"])", "[[],null]"},
      {"binary", R"(["\u001Bbytes:YQ"])", R"(["bytes:YQ"])"},
      {"array", "[[]]", "[{}]"},
      {"time", R"(["noon",null])", "[]"},
  };
  // Refused values are offered with the second time, so a timestamp still at the first shows that
  // a refusal changes neither value nor time.
  const Node::TimePoint first(std::chrono::seconds(1)), second(std::chrono::seconds(2));
  for (const auto& c : cases) {
    Node node("/", "node");
    // Starting from another type shows that the new one fully replaces it.
    node.set_value_type("map");
    ASSERT_TRUE(node.set_value_type(c.type));
    const auto taken = json_parse(c.taken), refused = json_parse(c.refused);
    for (const auto& value : taken.as_array()) EXPECT_TRUE(node.set_value(value, first)) << c.type << value;
    for (const auto& value : refused.as_array()) EXPECT_FALSE(node.set_value(value, second)) << c.type << value;
    EXPECT_EQ(node.get_value(), taken.as_array().back());
    EXPECT_EQ(node.get_timestamp(), first);
  }
}

TEST(Node, ARefusedTypeTextChangesNothing) {
  Node node("/", "node");
  node.set_value_type("enum[a]");
  for (const char* text : {"bool[a,b,c]", "enum[b", "enum[", "enum [b]", "boolean", "int", ""}) {
    EXPECT_FALSE(node.set_value_type(text)) << text;
  }
  EXPECT_EQ(node.get_value_type(), "enum[a]");
  // "b" occurs in some of the refused texts; accepting it would mean that one of them had been
  // partly applied.
  EXPECT_FALSE(node.set_value("b", {}));
}

TEST(NodeMetadata, KeysAreChecked) {
  constexpr auto code = broker_error::invalid_metadata_key;
  EXPECT_ERROR(Configs::Key(""), code, "key must not be empty");
  EXPECT_ERROR(Configs::Key("a:b"), code, "key contains unsupported character");
  EXPECT_ERROR(Configs::Key("@a"), code, "config key must start with $");
  EXPECT_ERROR(Attributes::Key("$a"), code, "attribute key must start with @");
  // Internal keys are matched whole and by case: "$is" is one, but "$isle" and "$Is" are not.
  for (const char* key : {"$actionGroup", "$invokable", "$is", "$writable"}) EXPECT_TRUE(Configs::is_internal_key(key));
  for (const char* key : {"$Is", "$isle", "$editor"}) EXPECT_FALSE(Configs::is_internal_key(key));
}

TEST(ListRows, AreWrittenWithoutSecretsAndReadBack) {
  Node node("/", "thing");
  node.set_value_type("number");
  node.set_display_name("Temp");
  node.set_hidden(true);
  node.set_writable(Writable::write);
  node.set_invokable(PermissionLevel::read);
  node.set_permission(PermissionLevel::config);
  // The number of leading $ signs decides: the keys with three and two are written with null,
  // while "$password" with one keeps its value.
  for (const char* key : {"$$$key", "$$db_password", "$password"}) node.configs().add_or_update(key, "x");
  node.attributes().add_or_update("@unit", "K");
  auto child = node.get_list_description();
  child.name = "a@b";

  // The second child is missing from the rows because of the "_@" in its name; a plain "@" as in
  // "a@b" is kept.
  const auto rows = ListUpdateResponse::update_list(node, {child, {.name = "a_@b"}});
  EXPECT_EQ(rows, json_parse(R"([["$is","thing"], ["$type","number"], ["$name","Temp"], ["$invokable","read"],
      ["$hidden",true], ["$writable","write"], ["$$$key",null], ["$$db_password",null], ["$password","x"],
      ["@unit","K"], ["a@b", {"$is":"thing", "$type":"number", "$name":"Temp", "$invokable":"read", "$hidden":true,
      "$writable":"write", "$permission":"config", "@unit":"K"}]])"));

  const auto read = ListResponse::make_response(StreamStatus::open, rows);
  // Reading gives the child the level read although its row says $permission config, so the
  // expected child is adjusted only after the rows were made.
  child.permission = PermissionLevel::read;
  EXPECT_EQ(read.is, "thing");
  // Nine config rows were written; $is goes into its own field, which leaves eight, including the
  // two that were masked.
  EXPECT_EQ(read.configs.size(), 8U);
  EXPECT_THAT(read.attributes, testing::ElementsAre(testing::Pair("@unit", "K")));
  EXPECT_TRUE(read.children == std::vector{child});
  EXPECT_THAT(ListResponse::make_response(StreamStatus::open, ListUpdateResponse::remove_child("x")).changes,
              testing::ElementsAre(testing::Pair(Change::remove, "x")));
}

TEST(ListRows, BadRowsAreRefused) {
  // Rows of the wrong shape give this code. Rows of the right shape with a missing or mistyped
  // field give the error of the conversion that failed.
  const std::error_code malformed = dsa_protocol_error::malformed_list_response;
  const std::pair<const char*, std::error_code> cases[] = {
      {"{}", malformed},
      {"[1]", malformed},
      {R"([["$is"]])", malformed},
      {"[[1,2]]", malformed},
      {R"([["a",1]])", malformed},
      {R"([{"name":"a","change":"rename"}])", malformed},
      {R"([{"change":"remove"}])", orn_error::illegal_variant_operation},
      {R"([["a",{"$hidden":1}]])", orn_error::illegal_variant_operation},
      {R"([["a",{"$invokable":"all"}]])", broker_error::invalid_permission_level},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(ListResponse::make_response(StreamStatus::open, json_parse(c.first)), c.second) << c.first;
  }
}

TEST(ListRows, APeersSecretsAreMaskedForTheLog) {
  // Masking also reaches into the map of a child. Items that are not rows, such as the 7, pass
  // through unchanged.
  EXPECT_EQ(without_secrets(json_parse(R"([["$$password","p"],["$a",1],["c",{"$$$k":"p"}],7])")),
            json_parse(R"([["$$password",null],["$a",1],["c",{"$$$k":null}],7])"));
}

TEST(PathPatternCallbacks, MatchingCallbacksRunInOrderThoughOneThrows) {
  const test::LogCapture log;
  PathPatternCallbacks callbacks;
  std::string calls;
  const auto add = [&](const char* pattern, char mark) {
    return callbacks.add_pattern_callback(pattern, [&calls, mark](const NodePath&, NodeCreationContext context, auto) {
      // The mark is recorded before the throw, so `calls` shows the callbacks that ran even though
      // each one fails.
      calls += mark + std::to_string(static_cast<int>(context));
      throw std::runtime_error("callback");
    });
  };
  // The root is refused as a pattern, and the return value is the only sign of it.
  EXPECT_FALSE(add("/", 'r'));
  add("/a/?", 'x');
  add("/b", 'y');
  add("*", 'b');
  // Adding a pattern again replaces its callback, so 'x' never runs.
  add("/a/?", 'a');
  callbacks.match_path("/a/b", {});
  callbacks.remove_pattern_callback("*");
  callbacks.set_context(NodeCreationContext::initialization);
  callbacks.match_path("/a/b", {});
  // The first match gives "a0b0": "/b" does not match, and "*" still runs after the other callback
  // threw. With "*" removed and the context changed, the second match adds only "a1".
  EXPECT_EQ(calls, "a0b0a1");
}

}  // namespace
}  // namespace drovan
