// The engine's bounds on generated inputs: nesting at and past the limit, hostile sizes, the
// value-depth, output and iteration caps, stop requests, and invalid settings.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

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
  // Every run uses the catalogue syntax; only the limits and the context vary.
  Settings settings{syntax_named("catalogue"), limits};
  auto compiled = Template::compile(source, settings);
  if (!compiled) return "error: " + compiled.error().message();
  auto rendered = compiled->render(context);
  return rendered ? *rendered : "error: " + rendered.error().message();
}

const std::string k_too_deep = "error: syntax error: too deeply nested (limit 256) (in <string>:1)";

// An empty output means only the absence of an error is checked at the limit.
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
    // rfind at position 0 only matches at the start, so this checks the result does not begin with
    // error.
    EXPECT_EQ(at_limit.rfind("error", 0), std::string::npos) << c.name << ": " << at_limit;
    if (!c.output.empty()) {
      EXPECT_EQ(at_limit, c.output) << c.name;
    }
    // For every kind of nesting 256 levels pass and 257 fail with the same message.
    EXPECT_EQ(run(c.make(257)), k_too_deep) << c.name;
  }
}

TEST(TemplateLimits, HostileNestingFailsWithoutCrashing) {
  // Inputs hundreds of times past the limit must still end in the same error rather than crashing.
  EXPECT_EQ(run("[[ " + repeat("(", 100000) + repeat(")", 100000) + " ]]"), k_too_deep);
  EXPECT_EQ(run("[[ 1" + repeat(" + 1", 10000) + " ]]"), k_too_deep);
  EXPECT_EQ(run("[[ " + repeat("[", 100000) + repeat("]", 100000) + " ]]"), k_too_deep);
  EXPECT_EQ(run("[[ 1" + repeat("|abs", 100000) + " ]]"), k_too_deep);
  EXPECT_EQ(run(repeat("[% if true %]", 100000)), k_too_deep);
}

TEST(TemplateLimits, NamespaceValueDepthIsBounded) {
  // Each of the 600 iterations wraps ns.x in one more list, so the value passes the 512-level
  // depth limit long before the loop ends.
  EXPECT_EQ(run("[% set ns = namespace(x=1) %][% for i in range(600) %][% set ns.x = [ns.x] %]"
                "[% endfor %]"),
            "error: invalid operation: value nested too deeply (limit 512) (in <string>:1)");
}

TEST(TemplateLimits, RangeIsBounded) {
  EXPECT_EQ(run("[[ range(100000)|length ]]"), "100000");
  // 100000 items is allowed and 100001 is refused, so the limit is inclusive.
  EXPECT_EQ(run("[[ range(100001)|length ]]"),
            "error: invalid operation: range too large (limit 100000 items) (in <string>:1)");
  // Ranges across the whole span of a 64-bit signed integer, upward and downward with step -1, are
  // refused with the same message rather than built.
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
  // x starts at two bytes and doubles each time, reaching 1024 after nine rounds and 2048 after
  // ten, well inside the 20 iterations; {} is replaced below by each joining operator.
  const std::string doubling =
      "[% set ns = namespace(x='ab') %][% for i in range(20) %][% set ns.x = ns.x {} ns.x %]"
      "[% endfor %]";
  // Each source builds more than 1024 bytes another way: loop output, a captured block, joins,
  // printed lists, JSON, a dict, replace, indent and repetition; 'ab' * 513 is 1026 bytes.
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
  // Every source fails with the one output message, even where the oversized text is never
  // printed.
  for (const char* source : sources) EXPECT_EQ(run(source, small), too_large) << source;
  for (const char* op : {"~", "+"}) {
    std::string source = doubling;
    source.replace(source.find("{}"), 2, op);
    EXPECT_EQ(run(source, small), too_large) << op;
  }
  // The list doubles each iteration, so list concatenation is capped by the same byte limit.
  EXPECT_EQ(run("[% set ns = namespace(x=[1]) %][% for i in range(60) %][% set ns.x = ns.x + ns.x"
                " %][% endfor %]",
                small),
            too_large);
  // Exactly 1024 bytes of plain text and 'ab' * 512 both pass, so the cap is inclusive.
  EXPECT_EQ(run(repeat("x", 1024), small), repeat("x", 1024));
  EXPECT_EQ(run("[[ 'ab' * 512 ]]", small), repeat("ab", 512));
}

TEST(TemplateLimits, LoopIterationsOfOneRenderAreBounded) {
  Limits small;
  small.max_iterations = 1000;
  const auto run_named = [&](const std::string& source) {
    auto compiled =
        Template::compile(source, Settings{syntax_named("catalogue"), small}, "catalogue.yaml");
    if (!compiled) return "error: " + compiled.error().message();
    auto rendered = compiled->render(nlohmann::json::object());
    return rendered ? *rendered : "error: " + rendered.error().message();
  };
  const std::string spent =
      "error: invalid operation: too many loop iterations (limit 1000) (in catalogue.yaml:2)";
  // Each walks or makes more than 1000 items in one render.
  const char* sources[] = {
      "x\n[% for i in range(40) %][% for j in range(40) %][% endfor %][% endfor %]",
      "x\n[% for i in range(40) %][% for j in range(40) if j is odd %][% endfor %][% endfor %]",
      "x\n[% for i in range(30) %][% set n = range(40)|length %][% endfor %]",
      "x\n[% for i in range(15) %][[ range(40)|join|length ]][% endfor %]",
      "x\n[% for c in 'ab' * 501 %][% endfor %]",
      "x\n[[ ([1, 2] * 501)|length ]]",
      "x\n[[ ('é' * 1001)|reverse ]]",
      "x\n[[ range(600)|sort|length ]]",
  };
  // For example 40 × 40 inner items is 1600, 'ab' * 501 walks 1002 characters and [1, 2] * 501
  // makes 1002 items, each past 1000.
  for (const char* source : sources) EXPECT_EQ(run_named(source), spent) << source;
  // range and the loop over it count once each: 20 + 10 * 80 + 20.
  EXPECT_EQ(run_named("[% for i in range(10) %][% for j in range(40) %][% endfor %][% endfor %]"
                      "[[ range(20)|length ]]"),
            "20");
  // Repeating a list to exactly 1000 items passes, and repeating and measuring a 100000-character
  // string does not use up the rest, unlike reversing 1001 characters above.
  EXPECT_EQ(run_named("[[ ([1, 2] * 500)|length ]] [[ ('é' * 100000)|length ]]"), "1000 100000");
}

// Templates that would run for hours: a stop request from another thread ends each.
TEST(TemplateRender, AStopRequestEndsALongRender) {
  Limits unbounded;
  // With the iteration cap at its maximum, only the stop request can end these renders.
  unbounded.max_iterations = std::numeric_limits<std::size_t>::max();
  const char* sources[] = {
      "[% for i in range(100000) %][% for j in range(100000) %][% endfor %][% endfor %]",
      "[% for i in range(100000) %][% for j in range(100000) if j is odd %][% endfor %]"
      "[% endfor %]",
      "[% for i in range(100000) %][% set x = 'x' * 60000000 %][% endfor %]",
      "[% for i in range(100000) %][% for j in range(100000) %][% set n = range(100000)|length %]"
      "[% endfor %][% endfor %]",
      "[% for i in range(100000) %][% set n = ('x' * 30000000 ~ 'y') in ('x' * 60000000) %]"
      "[% endfor %]",
  };
  for (const char* source : sources) {
    auto compiled = Template::compile(source, Settings{syntax_named("catalogue"), unbounded});
    ASSERT_TRUE(compiled) << compiled.error().message();
    std::stop_source stop;
    // The stopper is joined right after the render, before stop leaves scope at the end of the
    // iteration.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    auto rendered = compiled->render(nlohmann::json::object(), stop.get_token());
    stopper.join();
    ASSERT_FALSE(rendered) << source;
    EXPECT_EQ(rendered.error().kind, TemplateErrorKind::Interrupted) << source;
    EXPECT_EQ(rendered.error().message(), "interrupted: stop requested (in <string>:1)") << source;
  }
}

TEST(TemplateRender, RendersSharingABudgetSpendItTogether) {
  auto compiled = Template::compile("[% for i in range(250) %][% endfor %]",
                                    Settings{syntax_named("catalogue"), {}});
  ASSERT_TRUE(compiled);
  // Each render of the 250-item loop spends 250 for the range and 250 for the loop, so two spend
  // 1000 together and the third exceeds the shared budget.
  RenderBudget budget(1000, {});
  EXPECT_TRUE(compiled->render(nlohmann::json::object(), budget));
  EXPECT_TRUE(compiled->render(nlohmann::json::object(), budget));
  auto third = compiled->render(nlohmann::json::object(), budget);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(),
            "invalid operation: too many loop iterations (limit 1000) (in <string>:1)");
  std::stop_source stopped;
  stopped.request_stop();
  // A token stopped before the render starts fails it at once with Interrupted.
  auto none = compiled->render(nlohmann::json::object(), stopped.get_token());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, TemplateErrorKind::Interrupted);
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
  // The fields go in the order variable, block and comment, each start then end, as the messages
  // show; an empty delimiter or two equal starts is refused at compile time.
  for (const auto& c : cases) {
    auto compiled = Template::compile("x", Settings{c.syntax, {}});
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().kind, TemplateErrorKind::InvalidSettings);
    EXPECT_EQ(compiled.error().message(), c.message);
  }
}

TEST(TemplateRender, ContextMustBeAMap) {
  // A JSON array as context is refused at render time, even for a template that reads nothing.
  EXPECT_EQ(run("x", {}, nlohmann::json::array()),
            "error: invalid operation: context is not a map (in <string>:1)");
}

TEST(TemplateRender, MessagesUseTheGivenNameAndTheTemplateStaysUsable) {
  auto compiled = Template::compile("a\n[[ values.x ]]", Settings{syntax_named("catalogue"), {}},
                                    "catalogue.yaml");
  ASSERT_TRUE(compiled);
  // The failed render leaves the compiled template usable: the next render with x defined gives a,
  // a newline and 1.
  auto failed = compiled->render({{"values", nlohmann::json::object()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, TemplateErrorKind::UndefinedValue);
  EXPECT_EQ(failed.error().message(), "undefined value: `values.x` (in catalogue.yaml:2)");
  EXPECT_EQ(*compiled->render({{"values", {{"x", 1}}}}), "a\n1");
}

TEST(TemplateRender, InvalidUtf8FailsInCodePointOperations) {
  // \xff cannot appear in UTF-8, so each operation that walks code points fails, while plain
  // output copies the bytes unchanged.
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
