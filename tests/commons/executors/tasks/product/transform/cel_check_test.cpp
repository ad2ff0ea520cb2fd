/*
 * These tests cover check_cel_expression, which reports only parse errors and names other than
 * `data`. Unknown functions such as size2, arithmetic on data fields, and comprehension variables
 * such as x in map() pass. The cases "false && foo" and "data.a.b && foo" pass as well.
 * validate_cel_map runs the check over a whole map. An empty map gives one problem with no target.
 * Otherwise it gives one problem per bad entry, ordered by target.
 */
#include "commons/executors/tasks/product/transform/cel_check.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using config::CelMapProblem;

// The exact text of an undeclared-name problem, shared by both tests.
std::string undeclared(std::string_view name) {
  return fmt::format(
      "references undeclared variable '{}' \xE2\x80\x94 only `data` is available (did you forget "
      "the `data.` prefix?)",
      name);
}

TEST(CelCheckExpression, ReportsOnlyParseErrorsAndUndeclaredNames) {
  struct Case {
    std::string expression;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"data.installedModules", std::nullopt},
      {"data.x.y", std::nullopt},
      {"size2(data)", std::nullopt},
      {"data.a + 1", std::nullopt},
      {"false && foo", std::nullopt},
      {"data.a.b && foo", std::nullopt},
      {"[1].map(x, x + 1)", std::nullopt},
      {"installedModules", undeclared("installedModules")},
      {"installedModules.map(m, m)", undeclared("installedModules")},
      {"(", "invalid CEL: 1:2: unexpected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    auto problem = check_cel_expression("target", c.expression);
    if (!c.message) {
      EXPECT_EQ(problem, std::nullopt) << problem->message;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_EQ(problem->message, *c.message);
      EXPECT_EQ(problem->target, "target");
    }
  }
}

TEST(CelValidateMap, EmptyMapAndTargetOrder) {
  // An empty map yields a single problem with no target.
  EXPECT_EQ(validate_cel_map({}),
            std::vector<CelMapProblem>({{"must not be an empty map", std::nullopt}}));
  // "a.b" is fine, since it reads data.ok. The other three are reported in byte order of their
  // targets: "B", then "m", then "z".
  TransformMap map = {{"z", "b"}, {"a.b", "data.ok"}, {"B", "a"}, {"m", "(1"}};
  EXPECT_EQ(validate_cel_map(map), std::vector<CelMapProblem>({
                                       {undeclared("a"), "B"},
                                       {"invalid CEL: 1:3: unexpected end of input", "m"},
                                       {undeclared("b"), "z"},
                                   }));
}

}  // namespace
}  // namespace tessaly
