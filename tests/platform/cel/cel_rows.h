#pragma once
// Table rows for evaluator tests. `expected` is a CEL expression whose value the result must equal
// by kind and value, or "!Kind" for an evaluation error of that kind ("!UndeclaredReference:foo"
// also checks the name), or "!Parse" for a compile error.

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessaly::cel {

struct Row {
  std::string expr;
  std::string expected;
  std::string data = "{}";  // JSON bound as `data`
};

// Runs every row, reporting each failing row with its expression.
void check_rows(const std::vector<Row>& rows);

// The result of one expression in the typed JSON form, or "error:Kind", or "parse:<message>".
std::string run(const std::string& expr, const std::string& data = "{}");

}  // namespace tessaly::cel
