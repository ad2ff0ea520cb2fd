/*
 * Turns CEL evaluations into comparable strings and checks table rows against them. run compiles
 * the expression, binds the JSON as `data`, evaluates, and marks each way it can end with its own
 * prefix. check_rows evaluates each row's expected expression through the same run, so both sides
 * are compared in one typed JSON form.
 */
#include "cel_rows.h"

#include "platform/cel/cel.h"
#include "typed_json.h"

namespace tessaly::cel {

std::string run(const std::string& expr, const std::string& data) {
  auto program = Program::compile(expr);
  if (!program) return "parse:" + program.error().chain();
  Context ctx;
  // Without the allow_exceptions argument, nlohmann::json::parse throws on invalid text, so every
  // row's data must be valid JSON.
  auto bound = ctx.add_json_variable("data", nlohmann::json::parse(data));
  if (!bound) return "bind:" + bound.error().chain();
  auto value = program->evaluate(ctx);
  if (!value) {
    std::string out = "error:" + std::string(error_kind_name(value.error().kind));
    // Only undeclared references add a name, giving strings such as
    // "error:UndeclaredReference:foo".
    if (value.error().kind == ErrorKind::UndeclaredReference) out += ":" + value.error().name;
    return out;
  }
  return typed_json(*value).dump();
}

void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expr);
    std::string actual = run(row.expr, row.data);
    if (row.expected == "!Parse") {
      EXPECT_EQ(actual.rfind("parse:", 0), 0u) << actual;
    } else if (!row.expected.empty() && row.expected[0] == '!') {
      EXPECT_EQ(actual, "error:" + row.expected.substr(1));
    } else {
      // The expectation is itself evaluated, with empty data. A result that does not start with
      // '{' means the expectation failed to compile or evaluate, and the ASSERT ends the check at
      // that row.
      std::string expected = run(row.expected);
      ASSERT_EQ(expected.front(), '{') << "bad expectation " << expected;
      EXPECT_EQ(actual, expected);
    }
  }
}

}  // namespace tessaly::cel
