/*
 * Tests read_json_strict and json_strict_equal. Reading accepts exactly one JSON value and rejects
 * duplicate member names and nesting past a depth limit. Its errors give the line and column where
 * reading stopped and never echo the input. Options can lower the limit and choose which member
 * names must be unique. Equality ignores member order but keeps integer and floating numbers
 * apart.
 */
#include "platform/json/strict_json.h"

#include <string>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using nlohmann::json;

TEST(StrictJson, ReadsOneValueAndNamesWhereItStopped) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads as `value`
    json value = nullptr;
  };
  // 256 levels of brackets are accepted and 1000 are not. The error comes at column 257, the
  // bracket that opens level 257.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::vector<Case> cases = {
      {"null", "", nullptr},
      {"[]\n", "", json::array()},
      {R"({"b": [1, -2, 1.5], "a": {"x": "y"}})", "",
       json{{"a", {{"x", "y"}}}, {"b", {1u, -2, 1.5}}}},
      {std::string(256, '[') + std::string(256, ']'), "", nullptr},
      {R"({"name": "a",
 "name": "b"})",
       "duplicate field `name` at line 2 column 7"},
      {R"([{"a": 1}, {"a": 2, "a": 3}])", "duplicate field `a` at line 1 column 23"},
      {deep, "nesting deeper than 256 levels at line 1 column 257"},
      {"[1] x", "syntax error while parsing value - invalid literal"},
      {"[1] x", "at line 1 column 5"},
      {"{\"secret-value\" 1}", "at line 1 column 17"},
      {"", "at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto read = read_json_strict(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.text.substr(0, 40) << ": " << read.error().chain();
      // A null expected value means only success is checked, which covers inputs like the deep
      // array that are not written out as values.
      if (!c.value.is_null()) {
        EXPECT_EQ(*read, c.value);
      }
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.text.substr(0, 40);
    // Errors are matched by substring, so one input can have two fragments checked in two cases,
    // as "[1] x" does.
    EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    // The input itself is never quoted back.
    EXPECT_EQ(read.error().message().find("secret-value"), std::string::npos);
  }
  // nlohmann's quote of what it read last is cut off.
  EXPECT_EQ(read_json_strict("[1] x").error().message().find("last read"), std::string::npos);
}

// With max_depth 2, an array inside an object passes but an array inside that array does not.
// unique_member is asked about each member with its depth and name; here only "version" at depth
// 1, the top-level object, must be unique.
TEST(StrictJson, OptionsLimitDepthAndChooseUniqueMembers) {
  StrictJsonOptions options{.max_depth = 2,
                            .unique_member = [](std::size_t depth, std::string_view name) {
                              return depth == 1 && name == "version";
                            }};
  EXPECT_TRUE(read_json_strict(R"({"a": [1]})", options).has_value());
  EXPECT_FALSE(read_json_strict(R"({"a": [[1]]})", options).has_value());
  // Names the caller does not watch may repeat: the last one stays.
  EXPECT_EQ(*read_json_strict(R"({"a": 1, "a": 2, "version": "1"})", options),
            (json{{"a", 2}, {"version", "1"}}));
  EXPECT_FALSE(read_json_strict(R"({"version": "1", "version": "2"})", options).has_value());
}

// Each pair is compared both ways to check that the relation is symmetric. 1 equals 1u but not
// 1.0, so signedness alone does not split integers but floating does. -1 differs from the largest
// unsigned 64-bit value, and an extra null member makes two objects differ.
TEST(StrictJson, EqualityKeepsNumberKindsApart) {
  struct Case {
    json a;
    json b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, true},
      {nullptr, json::object(), false},
      {json::parse(R"({"a":1,"b":2})"), json::parse(R"({"b":2,"a":1})"), true},
      {json::parse("[1,2]"), json::parse("[2,1]"), false},
      {json(1), json(1.0), false},
      {json(1), json(1u), true},
      {json(-1), json(std::uint64_t{18446744073709551615u}), false},
      {json(1.5), json(1.5), true},
      {json::parse(R"({"a":[{"b":1}]})"), json::parse(R"({"a":[{"b":1.0}]})"), false},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":null})"), false},
      {json("1"), json(1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_strict_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(json_strict_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

}  // namespace
}  // namespace tessaly
