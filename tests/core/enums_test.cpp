/*
 * Checks the conversions between enum values and their words in both directions, and the operators
 * on link types and permission levels. Conversions differ in how they treat an unknown word: some
 * fall back to a default value, others throw, and the tests pin down which does which.
 */
#include "core/enums.h"

#include "support/expect_error.h"

namespace drovan {
namespace {

TEST(Enums, ValueTypeWordsSurviveReadingAndWriting) {
  for (const std::string word : {"number", "string", "bool", "bool[off,on]", "map", "array", "time", "enum[a,b]",
                                 "enum[]", "binary", "dynamic"}) {
    // The old text must be overwritten even by a word without brackets, or "bool" could come back
    // as "bool[stale]".
    std::string labels = "stale";
    const auto type = string_to_value_type(word, labels);
    EXPECT_EQ(value_type_to_string(type, labels), word);
  }
  std::string labels;
  // Words are case-sensitive, and an enum needs at least its opening bracket.
  for (const auto* word : {"", "enum", "Number"}) EXPECT_EQ(string_to_value_type(word, labels), ValueType::none);
  EXPECT_EQ(string_to_value_type("enum[", labels), ValueType::enum_);
  EXPECT_EQ(labels, "");
}

TEST(Enums, ValuesAndWordsWithoutACounterpartFail) {
  EXPECT_EQ(permission_level_from_string("none"), PermissionLevel::none);
  // An unknown word falls back to the most restrictive value here, whereas an unknown permission
  // level throws.
  EXPECT_EQ(writable_from_string("Write"), Writable::never);
  EXPECT_ERROR(permission_level_from_string("Read"), broker_error::invalid_permission_level, "Read");
  EXPECT_ERROR(permission_level_to_string(PermissionLevel{6}), broker_error::invalid_permission_format,
               "Cannot convert unknown permission level 6");
  EXPECT_ERROR(to_string(Writable{-1}), broker_error::invalid_writable, "Cannot convert unknown writable -1");
  EXPECT_ERROR(wire_format_to_string(WireFormat::none), broker_error::invalid_wire_format);
  EXPECT_ERROR(value_type_to_string(ValueType::none, ""), node_error::value_type_conversion_error);
}

TEST(Enums, Operators) {
  EXPECT_EQ(inverse(LinkType::requester), LinkType::responder);
  EXPECT_EQ(inverse(LinkType::responder), LinkType::requester);
  EXPECT_EQ(inverse(LinkType::both), LinkType::both);
  EXPECT_EQ(LinkType::both & LinkType::responder, LinkType::responder);
  // The union of two levels is the one that includes the other, not a new value.
  EXPECT_EQ(PermissionLevel::config | PermissionLevel::write, PermissionLevel::config);
}

}  // namespace
}  // namespace drovan
