/*
 * Exercises permission lists as values: reading them from text or a variant, deciding a request,
 * changing and merging them, and writing them back. A request passes when both the level that the
 * list gives the caller's groups and the permit that comes with it reach the level needed. The
 * refused forms go through both readers to compare their errors.
 */
#include "node/permission_list.h"

#include "core/json_utils.h"
#include "support/expect_error.h"

namespace drovan {
namespace {

using enum PermissionLevel;

TEST(PermissionList, DecidesByGroupThenByDefault) {
  // With this list b alone reaches read, while b and a together reach write, as the highest
  // matching entry counts. A group that is not named gets nothing here, since there is no default.
  constexpr auto two_groups = R"([["b","read"],["a","write"]])";
  const struct {
    const char* list;
    PermissionList::Groups groups;
    PermissionLevel needed, permit;
    bool granted;
  } cases[] = {
      {"", {}, config, config, true},
      {"", {}, write, read, false},
      {"", {}, never, read, true},
      {two_groups, {"b"}, write, config, false},
      {two_groups, {"b", "a"}, write, config, true},
      {two_groups, {"a"}, write, read, false},
      {two_groups, {"c"}, list, config, false},
      {R"([["a","read"],["default","write"]])", {"a"}, write, config, false},
      {R"([["a","read"],["default","write"]])", {"x"}, write, config, true},
      {R"([["a","never"],["default","config"]])", {"a"}, list, config, false},
      {R"([["default","never"]])", {}, list, config, false},
      {R"([["a","list"],["a","config"]])", {"a"}, read, config, false},
  };
  // A group's own entry shuts out the default even when it is lower: a with read stays below write
  // although default has write.
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionList::create_from_string(c.list).check_permission(c.groups, c.needed, c.permit), c.granted)
        << "case " << &c - cases;
  }
}

TEST(PermissionList, ChangesLeaveCopiesAloneAndMergingTakesTheHigher) {
  PermissionList own({{"c", write}, {"b", list}});
  const auto copy = own;
  own.add_or_update_permission({"c", read});
  own.add_or_update_permission({"default", list});
  EXPECT_EQ(own.get_default_permission(), list);
  // Each name keeps the higher of its two levels: b goes from list to config, c stays at read
  // against list, and default rises from list to read.
  own.merge_permissions(PermissionList({{"a", never}, {"b", config}, {"c", list}, {"default", read}}));
  EXPECT_EQ(own.to_string(), R"([["a","never"],["b","config"],["c","read"],["default","read"]])");
  EXPECT_EQ(own.permission_for_groups({"x"}), read);
  EXPECT_EQ(own.permission_for_groups({"b", "a"}), config);
  EXPECT_EQ(copy.to_string(), R"([["b","list"],["c","write"]])");
  EXPECT_TRUE(PermissionList::create_from_variant(json_parse(own.to_string())).same_as(own));
}

TEST(PermissionList, BadFormsAreRefused) {
  const std::error_code format = broker_error::invalid_permission_list_format;
  const struct {
    const char* text;
    std::error_code as_text, as_variant;
  } cases[] = {
      {"{}", broker_error::rapidjson_error, format},
      {"[1]", broker_error::rapidjson_error, format},
      {R"([[1,"read"]])", broker_error::rapidjson_error, format},
      {R"([["a","read",1]])", broker_error::json_parse_error, format},
      {R"([["a",2]])", broker_error::json_parse_error, format},
      {R"([["a","all"]])", broker_error::json_parse_error, broker_error::invalid_permission_level},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(PermissionList::create_from_string(c.text), c.as_text) << c.text;
    EXPECT_ERROR(PermissionList::create_from_variant(json_parse(c.text)), c.as_variant) << c.text;
  }
}

}  // namespace
}  // namespace drovan
