// The engine's bounds on generated inputs: nesting at and past the limit, hostile sizes, the
// value-depth and output caps, and invalid settings.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/template/template.h"
#include "template_test_util.h"

namespace tessaly::tmpl {
namespace {

std::string repeat(const std::string& text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

// Output, or "error: <message>".
std::string run(const std::string& source, const Limits& limits = {},
                const nlohmann::json& context = nlohmann::json::object()) {
  Settings settings{syntax_named("catalogue"), limits};
  auto compiled = Template::compile(source, settings);
  if (!compiled) return "error: " + compiled.error().message();
  auto rendered = compiled->render(context);
  return rendered ? *rendered : "error: " + rendered.error().message();
}

const std::string k_too_deep = "error: syntax error: too deeply nested (limit 256) (in <string>:1)";

struct NestingCase {
  const char* name;
  std::string (*make)(std::size_t levels);
  std::string output;
};

// Each bracket, unary operator and nested block counts one level; so does each operator,
// filter, test, attribute or subscript applied to a value (the height of the expression tree).
const NestingCase k_nesting[] = {
    {"parentheses",
     [](std::size_t n) { return "[[ " + repeat("(", n) + "1" + repeat(")", n) + " ]]"; }, "1"},
    {"lists", [](std::size_t n) { return "[[ " + repeat("[", n) + repeat("]", n) + " ]]"; }, ""},
    {"unary minus", [](std::size_t n) { return "[[ " + repeat("- ", n) + "1 ]]"; }, ""},
    {"not", [](std::size_t n) { return "[[ " + repeat("not ", n) + "0 ]]"; }, ""},
    {"filter chain", [](std::size_t n) { return "[[ 1" + repeat("|abs", n) + " ]]"; }, "1"},
    {"plus chain", [](std::size_t n) { return "[[ 1" + repeat(" + 1", n) + " ]]"; }, ""},
    {"nested ifs",
     [](std::size_t n) { return repeat("[% if true %]", n) + "x" + repeat("[% endif %]", n); },
     "x"},
    {"nested fors",
     [](std::size_t n) {
       return repeat("[% for i in [1] %]", n) + "x" + repeat("[% endfor %]", n);
     },
     "x"},
};

TEST(TemplateLimits, NestingAtTheLimitPassesAndOneMoreFails) {
  for (const NestingCase& c : k_nesting) {
    std::string at_limit = run(c.make(256));
    EXPECT_EQ(at_limit.rfind("error", 0), std::string::npos) << c.name << ": " << at_limit;
    if (!c.output.empty()) {
      EXPECT_EQ(at_limit, c.output) << c.name;
    }
    EXPECT_EQ(run(c.make(257)), k_too_deep) << c.name;
  }
}

TEST(TemplateLimits, HostileNestingFailsWithoutCrashing) {
  EXPECT_EQ(run("[[ " + repeat("(", 100000) + repeat(")", 100000) + " ]]"), k_too_deep);
  EXPECT_EQ(run("[[ 1" + repeat(" + 1", 10000) + " ]]"), k_too_deep);
  EXPECT_EQ(run("[[ " + repeat("[", 100000) + repeat("]", 100000) + " ]]"), k_too_deep);
  EXPECT_EQ(run("[[ 1" + repeat("|abs", 100000) + " ]]"), k_too_deep);
  EXPECT_EQ(run(repeat("[% if true %]", 100000)), k_too_deep);
}

TEST(TemplateLimits, NamespaceValueDepthIsBounded) {
  EXPECT_EQ(run("[% set ns = namespace(x=1) %][% for i in range(600) %][% set ns.x = [ns.x] %]"
                "[% endfor %]"),
            "error: invalid operation: value nested too deeply (limit 512) (in <string>:1)");
}

TEST(TemplateLimits, RangeIsBounded) {
  EXPECT_EQ(run("[[ range(100000)|length ]]"), "100000");
  EXPECT_EQ(run("[[ range(100001)|length ]]"),
            "error: invalid operation: range too large (limit 100000 items) (in <string>:1)");
  EXPECT_EQ(run("[[ range(-9223372036854775807 - 1, 9223372036854775807)|length ]]"),
            "error: invalid operation: range too large (limit 100000 items) (in <string>:1)");
  EXPECT_EQ(run("[[ range(9223372036854775807, -9223372036854775807 - 1, -1)|length ]]"),
            "error: invalid operation: range too large (limit 100000 items) (in <string>:1)");
}

TEST(TemplateLimits, EveryBuiltTextIsCapped) {
  Limits small;
  small.max_output_bytes = 1024;
  const std::string too_large =
      "error: invalid operation: output too large (limit 1024 bytes) (in <string>:1)";
  const std::string doubling =
      "[% set ns = namespace(x='ab') %][% for i in range(20) %][% set ns.x = ns.x {} ns.x %]"
      "[% endfor %]";
  const char* sources[] = {
      "[% for i in range(2000) %]x[% endfor %]",
      "[% set b %][% for i in range(2000) %]x[% endfor %][% endset %]",
      "[[ range(1000)|join(',') ]]",
      "[[ range(1000) ]]",
      "[[ range(1000)|tojson ]]",
      "[% set s = range(300)|join %][[ dict(a=s, b=s, c=s, d=s)|length ]]",
      "[[ 'x'|replace('', 'abc') * 1 if false else range(600)|join|replace('', '--') ]]",
      "[[ 'a\\nb'|indent(2000) ]]",
      "[[ 'ab' * 513 ]]",
      "[[ [1, 2] * 300 ]]",
      // refused before anything is built
      "[[ 'ab' * 9223372036854775807 ]]",
      "[[ 9223372036854775807 * [none] ]]",
  };
  for (const char* source : sources) EXPECT_EQ(run(source, small), too_large) << source;
  for (const char* op : {"~", "+"}) {
    std::string source = doubling;
    source.replace(source.find("{}"), 2, op);
    EXPECT_EQ(run(source, small), too_large) << op;
  }
  EXPECT_EQ(run("[% set ns = namespace(x=[1]) %][% for i in range(60) %][% set ns.x = ns.x + ns.x"
                " %][% endfor %]",
                small),
            too_large);
  EXPECT_EQ(run(repeat("x", 1024), small), repeat("x", 1024));
  EXPECT_EQ(run("[[ 'ab' * 512 ]]", small), repeat("ab", 512));
}

TEST(TemplateLimits, InvalidSettingsAreRejected) {
  struct {
    Syntax syntax;
    std::string message;
  } cases[] = {
      {{"", "]]", "[%", "%]", "[#", "#]"}, "invalid settings: `variable_start` is empty"},
      {{"[[", "]]", "[%", "", "[#", "#]"}, "invalid settings: `block_end` is empty"},
      {{"[[", "]]", "[[", "%]", "[#", "#]"},
       "invalid settings: `variable_start` and `block_start` are both \"[[\""},
      {{"[[", "]]", "[%", "%]", "[%", "#]"},
       "invalid settings: `block_start` and `comment_start` are both \"[%\""},
  };
  for (const auto& c : cases) {
    auto compiled = Template::compile("x", Settings{c.syntax, {}});
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().kind, TemplateErrorKind::InvalidSettings);
    EXPECT_EQ(compiled.error().message(), c.message);
  }
}

TEST(TemplateRender, ContextMustBeAMap) {
  EXPECT_EQ(run("x", {}, nlohmann::json::array()),
            "error: invalid operation: context is not a map (in <string>:1)");
}

TEST(TemplateRender, MessagesUseTheGivenNameAndTheTemplateStaysUsable) {
  auto compiled = Template::compile("a\n[[ values.x ]]", Settings{syntax_named("catalogue"), {}},
                                    "catalogue.yaml");
  ASSERT_TRUE(compiled);
  auto failed = compiled->render({{"values", nlohmann::json::object()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, TemplateErrorKind::UndefinedValue);
  EXPECT_EQ(failed.error().message(), "undefined value: `values.x` (in catalogue.yaml:2)");
  EXPECT_EQ(*compiled->render({{"values", {{"x", 1}}}}), "a\n1");
}

TEST(TemplateRender, InvalidUtf8FailsInCodePointOperations) {
  nlohmann::json context = {{"bad", std::string("a\xff")}};
  const char* sources[] = {"[[ bad|length ]]", "[[ bad|tojson ]]", "[[ [bad] ]]",
                           "[% for c in bad %][% endfor %]", "[[ bad|reverse ]]"};
  for (const char* source : sources) {
    EXPECT_EQ(run(source, {}, context),
              "error: invalid operation: string is not valid UTF-8 (in <string>:1)")
        << source;
  }
  EXPECT_EQ(run("[[ bad ]]", {}, context), "a\xff");
}

}  // namespace
}  // namespace tessaly::tmpl
