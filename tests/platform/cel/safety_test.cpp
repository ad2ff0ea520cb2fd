// What must hold for any input: no data value in an error text, nothing on stderr, no crash.
#include <gtest/gtest.h>

#include <thread>

#include "cel_rows.h"
#include "platform/cel/cel.h"

namespace tessaly::cel {
namespace {

constexpr std::string_view k_marker = "s3cr3t-VALUE";

TEST(CelNoDataInErrors, FailuresNeverQuoteData) {
  // The marker is both a text value and a map key, so an error that echoes either a value or a key
  // is caught.
  nlohmann::json data = {{"s", k_marker}, {"k", {{std::string(k_marker), 1}}}};
  // Each expression compiles but must fail at evaluation. The set covers bad conversions, invalid
  // regexes built from data, duplicate and missing keys, invalid UTF-8 from bytes, a comprehension
  // over a string, a mixed-type comparison, an out-of-range index and methods given a data value
  // as argument.
  const std::vector<std::string> failing = {
      "data.s + 1",
      "int(data.s)",
      "uint(data.s)",
      "double(data.s)",
      "bool(data.s)",
      "timestamp(data.s)",
      "duration(data.s)",
      "data.s.matches(data.s + '(')",
      "data.s.matches(data.s + '[')",
      "{data.s: 1, data.s: 2}",
      "data[data.s]",
      "data.k[data.s + 'x']",
      "string(bytes(data.s) + b'\\xff')",
      "data.s.all(x, true)",
      "data.s < 1",
      "[data.s][1]",
      "data.s.getHours(data.s)",
      "timestamp('2020-01-01T00:00:00Z').getHours(data.s)",
  };
  Context ctx;
  ASSERT_TRUE(ctx.add_json_variable("data", data));
  // Stderr is captured across every evaluation below and checked empty at the end, so no failure
  // may print diagnostics.
  testing::internal::CaptureStderr();
  for (const std::string& expr : failing) {
    auto program = Program::compile(expr);
    ASSERT_TRUE(program) << expr;
    auto value = program->evaluate(ctx);
    ASSERT_FALSE(value) << expr;
    EXPECT_EQ(value.error().message.find(k_marker), std::string::npos) << value.error().message;
  }
  // A conversion failure: the map's keys collide.
  auto program = Program::compile("{1: data.s, '1': data.s}");
  ASSERT_TRUE(program);
  auto value = program->evaluate(ctx);
  ASSERT_TRUE(value);
  auto out = to_json(*value);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain().find(k_marker), std::string::npos);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CelNoDataInErrors, RegexErrorsNeverQuoteThePattern) {
  testing::internal::CaptureStderr();
  // Both the short result text and the full message are checked; the message names the regex
  // problem but not the pattern.
  std::string result = run("'x'.matches('s3cret((')");
  EXPECT_EQ(result, "error:InvalidArgument");
  auto program = Program::compile("'x'.matches('s3cret((')");
  ASSERT_TRUE(program);
  auto value = program->evaluate(Context());
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "invalid regular expression: missing )");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Every prefix of each expression, and each with one byte replaced, compiles or fails with a
// one-line parse error; evaluation of what compiles never crashes.
TEST(CelRobustness, PrefixesAndMutationsParseCleanly) {
  const std::vector<std::string> corpus = {
      "data.modules.map(m, has(m.version) ? m.name + '@' + m.version : m.name)",
      "{'a': [1, 2u, 3.5e-2, b'\\x00', r'''x''', \"\\u00e9\"], 'b': -9223372036854775808}",
      "timestamp('2009-02-13T23:31:30Z').getHours('+01:00') > 2 && !(1 in [1, 2])",
      "[1, 2].exists_one(x, x % 2 == 0) || .data.x['y'] <= 0x1Fu",
      "'abc'.matches('^a.c$') ? duration('1h') : dyn(type(null))",
  };
  // These replacements put a NUL, a quote, a backslash or an opening parenthesis at each position,
  // breaking strings, escapes and groups.
  const std::vector<char> replacements = {'\0', '\'', '\\', '('};
  Context ctx;
  ASSERT_TRUE(ctx.add_json_variable("data", nlohmann::json::parse(R"({"x": {"y": 1}})")));
  auto attempt = [&](const std::string& text) {
    auto program = Program::compile(text);
    if (!program) {
      const std::string message = program.error().chain();
      // A failed compile must give a non-empty message on a single line. Evaluation results are
      // ignored below because only not crashing is required.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      EXPECT_FALSE(message.empty());
      return;
    }
    (void)program->evaluate(ctx);
  };
  for (const std::string& expr : corpus) {
    // n runs from 0 to the full length, so an expression of length L gives L + 1 prefixes, the
    // empty text included.
    for (std::size_t n = 0; n <= expr.size(); ++n) attempt(expr.substr(0, n));
    for (std::size_t i = 0; i < expr.size(); ++i) {
      for (char r : replacements) {
        std::string mutated = expr;
        mutated[i] = r;
        attempt(mutated);
      }
    }
  }
}

TEST(CelProgram, OneProgramServesManyContextsAndThreads) {
  auto program = Program::compile("data.n * 2u");
  ASSERT_TRUE(program);
  std::vector<std::jthread> threads;
  std::vector<std::uint64_t> results(8);
  for (std::size_t t = 0; t < results.size(); ++t) {
    // Each thread binds its own Context, copies the shared Program and writes only its own slot,
    // so no lock is needed. A failed bind or evaluation leaves the slot at 0.
    threads.emplace_back([&, t] {
      Context ctx;
      if (!ctx.add_json_variable("data", {{"n", t}})) return;
      Program copy = *program;
      auto v = copy.evaluate(ctx);
      if (v) results[t] = v->as_uint();
    });
  }
  // Clearing the vector joins every jthread, so all results are written before they are checked;
  // thread 3, for example, must give 6.
  threads.clear();
  for (std::size_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t], 2 * t);
}

}  // namespace
}  // namespace tessaly::cel
