#include "core/variant.h"

#include <cmath>
#include <sstream>

#include "core/json_utils.h"
#include "support/expect_error.h"

namespace drovan {
namespace {

TEST(Variant, ComparesIntegersByTheirBitsAndNeverWithDoubles) {
  EXPECT_EQ(Variant(-1), Variant(UINT64_MAX));
  EXPECT_EQ(Variant(5U), Variant(5));
  EXPECT_NE(Variant(5), Variant(5.0));
  EXPECT_NE(Variant(1), Variant(true));
  EXPECT_NE(Variant(VariantType::map), Variant(VariantType::array));
  EXPECT_NE(json_parse(R"({"a":[1]})"), json_parse(R"({"a":[2]})"));
}

TEST(Variant, RefusesWhatItDoesNotHold) {
  const auto illegal = orn_error::illegal_variant_operation;
  EXPECT_ERROR(Variant(5).as_double(), illegal, "not a double");
  EXPECT_ERROR(Variant(5).as_bool(), illegal, "not a bool");
  EXPECT_ERROR(Variant("text").get("key"), illegal, "not a map");
  EXPECT_ERROR(Variant(VariantType::map)["key"], illegal, "key not found");
  EXPECT_ERROR(Variant::array_of(1)[1], illegal, "index out of bounds");
  EXPECT_ERROR(Variant(std::nan("")), illegal, "not a valid double");
  EXPECT_ERROR(Variant(-HUGE_VAL), illegal, "not a valid double");
}

TEST(Variant, CopiesDeeplyAndCanBeAssignedAPartOfItself) {
  const Variant original = json_parse(R"({"k":[{"inner":"a text that is too long to be stored in place"}]})");
  Variant value = original;
  value = value["k"];
  value = std::move(value.as_array()[0]);
  value.get("inner")->as_string() += '!';
  EXPECT_EQ(value["inner"].as_string(), original["k"][0]["inner"].as_string() + '!');
}

TEST(Variant, PrintsForLogLines) {
  std::ostringstream out;
  const Variant value = json_parse(R"({"b":[true,"x\"",null,0.5],"a":-1})");
  out << value << ' ' << value["a"].get_type();
  EXPECT_EQ(out.str(), R"({"a" : -1,"b" : [true,"x"",null,0.500000]} number)");
}

}  // namespace
}  // namespace drovan
