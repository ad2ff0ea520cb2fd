// Binding JSON as `data` and converting results back to JSON.
#include <gtest/gtest.h>

#include "cel_rows.h"
#include "platform/cel/cel.h"

namespace tessaly::cel {
namespace {

using nlohmann::json;

TEST(CelBinding, DecidesNumberKindsByValue) {
  struct Case {
    json value;
    std::string type;
  };
  const std::vector<Case> cases = {
      {json::parse("25"), "uint"},
      {json::parse("-25"), "int"},
      {json::parse("2.5"), "double"},
      {json::parse("2.0"), "double"},
      {json::parse("1e2"), "double"},
      {json::parse("-0"), "uint"},
      {json(25), "uint"},
      {json(-25), "int"},
      {json(nullptr), "null_type"},
      {json("x"), "string"},
      {json::array(), "list"},
      {json::object(), "map"},
  };
  for (const Case& c : cases) {
    // Names the value in the failure output, since every case runs inside this one test.
    SCOPED_TRACE(c.value.dump());
    Context ctx;
    ASSERT_TRUE(ctx.add_json_variable("data", c.value));
    auto program = Program::compile("type(data) == " + c.type);
    ASSERT_TRUE(program);
    auto result = program->evaluate(ctx);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->as_bool());
  }
}

TEST(CelBinding, FailsWithoutNamingValuesOrKeys) {
  json deep = "s3cr3t-VALUE";
  // This gives 101 nested arrays around the marker, one level more than ok_deep's 100, which must
  // still bind; the depth limit therefore lies between 100 and 101.
  for (int i = 0; i < 101; ++i) deep = json::array({deep});
  json ok_deep = "x";
  for (int i = 0; i < 100; ++i) ok_deep = json::array({ok_deep});
  json bad_key = json::object();
  // The key carries the marker followed by a lone 0xff byte, which is not valid UTF-8, so the key
  // itself is what fails and the error must not quote it.
  bad_key["s3cr3t-\xff"] = 1;
  const std::vector<json> bad = {
      json("s3cr3t-VALUE\xff"),
      bad_key,
      json::binary({1, 2, 3}),
      deep,
  };
  for (const json& value : bad) {
    Context ctx;
    auto bound = ctx.add_json_variable("data", value);
    ASSERT_FALSE(bound);
    // The whole error chain is searched for the marker, not just its top message.
    EXPECT_EQ(bound.error().chain().find("s3cr3t"), std::string::npos) << bound.error().chain();
  }
  Context ctx;
  EXPECT_TRUE(ctx.add_json_variable("data", ok_deep));
}

// Compiles expr, evaluates it with an empty context and converts the result. EXPECT is used rather
// than ASSERT because gtest's ASSERT needs a void function. The '<failed>' string makes the
// caller's comparison fail visibly.
json converted(const std::string& expr) {
  auto program = Program::compile(expr);
  EXPECT_TRUE(program) << expr;
  Context ctx;
  auto value = program->evaluate(ctx);
  EXPECT_TRUE(value) << expr;
  auto out = to_json(*value);
  EXPECT_TRUE(out) << expr;
  return out ? *out : json("<failed>");
}

TEST(CelBinding, WipeTextEmptiesEveryBoundTextAndResultsSharingIt) {
  Context ctx;
  ASSERT_TRUE(ctx.add_json_variable(
      "data", json{{"a", "secret-a"}, {"n", 7}, {"l", {"secret-l"}}, {"m", {{"k", "secret-m"}}}}));
  // data.a yields the bound text itself, so wipe_text must reach this result too; the
  // concatenation in computed builds new text that the wipe leaves alone.
  const auto shared = Program::compile("data.a").value().evaluate(ctx);
  const auto computed = Program::compile("data.a + '!'").value().evaluate(ctx);
  ASSERT_TRUE(shared && computed);
  ctx.wipe_text();
  EXPECT_EQ(shared->as_text(), "");
  EXPECT_EQ(computed->as_text(), "secret-a!") << "a computed text is its own";
  // Members in key order: a, l, m, n.
  const auto& members = ctx.find("data")->as_map().entries;
  ASSERT_EQ(members.size(), 4u);
  std::string texts;
  // The keys, the top text, the list item and the nested key and text are all joined. An empty
  // join shows every one of them was wiped, while the number 7 is kept.
  for (const auto& [key, value] : members) texts += key.as_text();
  texts += members[0].second.as_text() + members[1].second.as_list().items[0].as_text();
  const auto& inner = members[2].second.as_map().entries[0];
  texts += inner.first.as_text() + inner.second.as_text();
  EXPECT_EQ(texts, "");
  EXPECT_EQ(members[3].second.as_uint(), 7u);
}

TEST(CelToJson, FollowsTheConversionTable) {
  struct Case {
    std::string expr;
    json expected;
  };
  // NaN and infinities become null and bytes become base64. Timestamps show fraction digits in
  // groups of three as needed, so .5 gives .500. Durations become whole nanoseconds, so -1.5s
  // gives -1500000000, and map keys become their text form.
  const std::vector<Case> cases = {
      {"null", nullptr},
      {"true", true},
      {"-1", -1},
      {"1u", 1u},
      {"1.5", 1.5},
      {"0.0 / 0.0", nullptr},
      {"-1.0 / 0.0", nullptr},
      {"'é'", "é"},
      {"b'\\xff\\x00'", "/wA="},
      {"b'ab'", "YWI="},
      {"b''", ""},
      {"timestamp('2024-03-01T00:00:00Z')", "2024-03-01T00:00:00+00:00"},
      {"timestamp('2024-03-01T10:20:30.5Z')", "2024-03-01T10:20:30.500+00:00"},
      {"timestamp('2024-03-01T10:20:30.000001Z')", "2024-03-01T10:20:30.000001+00:00"},
      {"timestamp('2024-03-01T10:20:30.000000001Z')", "2024-03-01T10:20:30.000000001+00:00"},
      {"duration('1s')", 1000000000},
      {"duration('-1.5s')", -1500000000},
      {"[1, 'a', [null]]", json::array({1, "a", json::array({nullptr})})},
      {"{1: 'a'}", {{"1", "a"}}},
      {"{true: 1, 'b': 2u}", {{"true", 1}, {"b", 2u}}},
  };
  for (const Case& c : cases) {
    json out = converted(c.expr);
    EXPECT_EQ(out, c.expected) << c.expr;
    // The json == operator compares -1, 1u and 1.5 as plain numbers, so this type check also pins
    // integer versus unsigned versus float.
    EXPECT_EQ(out.type(), c.expected.type()) << c.expr;
  }
}

TEST(CelToJson, ValuesWithoutJsonFormFail) {
  struct Case {
    std::string expr;
    std::string message;
  };
  // Type values have no JSON form, even nested inside lists. Int 1 and string '1' (or true and
  // 'true') stringify to one member name, so the map fails instead of dropping a value.
  const std::vector<Case> cases = {
      {"int", "unable to convert value to json: type value 'int'"},
      {"[1, [type(1)]]", "unable to convert value to json: type value 'int'"},
      {"{1: 'a', '1': 'b'}", "two map keys have the same JSON member name"},
      {"{true: 'a', 'true': 'b'}", "two map keys have the same JSON member name"},
  };
  for (const Case& c : cases) {
    auto program = Program::compile(c.expr);
    ASSERT_TRUE(program);
    auto value = program->evaluate(Context());
    ASSERT_TRUE(value) << c.expr;
    auto out = to_json(*value);
    ASSERT_FALSE(out) << c.expr;
    EXPECT_EQ(out.error().chain(), c.message);
  }
}

}  // namespace
}  // namespace tessaly::cel
