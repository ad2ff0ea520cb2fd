/*
 * These tests cover split_text, bind_cel_data and apply_transforms. apply_transforms evaluates
 * each expression against the data bound once by bind_cel_data and writes the result into a copy
 * of the base JSON. Targets are handled in byte order and each is a dotted path. Missing
 * intermediates are created, non-object intermediates are replaced by objects, and an object
 * result can be extended by a later deeper target. The first parse or evaluation failure stops the
 * run and names its expression.
 */
#include "commons/executors/tasks/product/transform/transform.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using nlohmann::json;

TEST(CelSplitText, KeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  // An empty text gives one empty piece, and each separator adds a piece, so ".a..b" gives four.
  EXPECT_EQ(split_text("", '.'), Pieces({""}));
  EXPECT_EQ(split_text("a", '.'), Pieces({"a"}));
  EXPECT_EQ(split_text("a.", '.'), Pieces({"a", ""}));
  EXPECT_EQ(split_text(".a..b", '.'), Pieces({"", "a", "", "b"}));
}

TEST(CelBindData, FailsWithTheBindingText) {
  // The text holds a byte that is not valid UTF-8, so binding it fails with an error starting with
  // the fixed prefix.
  auto bound = bind_cel_data(json("bad \xff"));
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().chain().rfind("failed to bind CEL variable 'data': ", 0), 0u);
}

TEST(CelApplyTransforms, SetsTargetsInByteOrder) {
  struct Case {
    std::string name;
    json data;
    TransformMap mapping;
    json base;
    json expected;
  };
  const json data = {{"host", "smtp"}, {"port", 587}, {"list", {1, 2}}};
  // "a" sorts before "a.b", so the object for "a.b" either replaces the text set under "a" or
  // extends the object set under it. "l.0" makes a member named "0", not an array index.
  const std::vector<Case> cases = {
      {"empty map keeps a null base", data, {}, nullptr, nullptr},
      {"empty map keeps an array base", data, {}, json::array({1}), json::array({1})},
      {"non-object base becomes an object", data, {{"a", "data.host"}}, nullptr, {{"a", "smtp"}}},
      {"a text is replaced by an object for a.b",
       data,
       {{"a", "data.host"}, {"a.b", "1"}},
       json::object(),
       {{"a", {{"b", 1}}}}},
      {"an object result is extended by a.b",
       data,
       {{"a", "{'c': 2}"}, {"a.b", "1"}},
       json::object(),
       {{"a", {{"b", 1}, {"c", 2}}}}},
      {"intermediate text, number and array are replaced",
       data,
       {{"t.x", "1"}, {"n.x", "2"}, {"l.0", "3"}},
       {{"t", "text"}, {"n", 5}, {"l", {7, 8}}, {"keep", true}},
       {{"t", {{"x", 1}}}, {"n", {{"x", 2}}}, {"l", {{"0", 3}}}, {"keep", true}}},
      {"missing intermediates are created",
       data,
       {{"a.b.c", "true"}},
       json::object(),
       {{"a", {{"b", {{"c", true}}}}}}},
      {"trailing dot and empty target name empty members",
       data,
       {{"a.", "1"}, {"", "2"}},
       json::object(),
       {{"a", {{"", 1}}}, {"", 2}}},
      {"every entry sees the original data",
       data,
       {{"host", "'changed'"}, {"x", "data.host"}},
       json::object(),
       {{"host", "changed"}, {"x", "smtp"}}},
      {"integers keep their kinds",
       data,
       {{"p", "data.port + 1u"}, {"k", "type(data.port) == uint"}},
       json::object(),
       {{"p", 588u}, {"k", true}}},
      {"bytes, timestamps, durations and integer keys convert",
       data,
       {{"b", "b'\\xff\\x00'"},
        {"t", "timestamp('2024-01-02T00:00:00Z')"},
        {"d", "duration('1s')"},
        {"m", "{1: 'a'}"}},
       json::object(),
       {{"b", "/wA="}, {"t", "2024-01-02T00:00:00+00:00"}, {"d", 1000000000}, {"m", {{"1", "a"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = bind_cel_data(c.data);
    ASSERT_TRUE(ctx);
    auto out = apply_transforms(c.mapping, *ctx, c.base);
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(CelApplyTransforms, FirstFailureNamesTheExpressionAndStops) {
  struct Case {
    TransformMap mapping;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"a", "1"}, {"b", "(1"}, {"c", "1 / 0"}},
       "invalid CEL expression '(1': 1:3: unexpected end of input"},
      {{{"a", "1"}, {"b", "data.missing"}, {"c", "(1"}},
       "CEL expression 'data.missing' failed to evaluate: no such key: 'missing'"},
      {{{"z", "int"}},
       "CEL expression 'int' produced a non-JSON value: unable to convert value to json: type "
       "value 'int'"},
  };
  auto ctx = bind_cel_data(json::object());
  ASSERT_TRUE(ctx);
  for (const Case& c : cases) {
    auto out = apply_transforms(c.mapping, *ctx, json::object());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain(), c.message);
  }
}

}  // namespace
}  // namespace tessaly
