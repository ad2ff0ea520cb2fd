// Runs every case of testdata/cases.json: a template, a context, and the exact output or the
// exact error message.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/template/template.h"
#include "template_test_util.h"

namespace tessaly::tmpl {
namespace {

struct Case {
  std::string group;
  nlohmann::json data;
};

// Each group maps a name to a list of cases; a case without its own context gets default_context,
// written into the loaded file before the case is copied.
std::vector<Case> load_cases() {
  std::vector<Case> cases;
  nlohmann::json file = load_case_file();
  for (auto& [group, list] : file["groups"].items()) {
    for (auto& data : list) {
      if (!data.contains("context")) data["context"] = file["default_context"];
      cases.push_back({group, data});
    }
  }
  return cases;
}

class TemplateCase : public testing::TestWithParam<Case> {};

// Compile and render errors both become error: plus the message, so one string is compared with
// either the output field or the error field.
TEST_P(TemplateCase, RendersOrFailsExactly) {
  const nlohmann::json& c = GetParam().data;
  Settings settings;
  // A case without a syntax field uses the catalogue syntax.
  settings.syntax = syntax_named(c.value("syntax", "catalogue"));
  std::string result;
  auto compiled = Template::compile(c["template"].get<std::string>(), settings);
  if (!compiled) {
    result = "error: " + compiled.error().message();
  } else {
    auto rendered = compiled->render(c["context"]);
    result = rendered ? *rendered : "error: " + rendered.error().message();
  }
  std::string expected = c.contains("error") ? "error: " + c["error"].get<std::string>()
                                             : c["output"].get<std::string>();
  EXPECT_EQ(result, expected) << "template: " << c["template"].get<std::string>();
}

// Each test is named from its group and the case's name joined by an underscore.
INSTANTIATE_TEST_SUITE_P(Cases, TemplateCase, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           return test_name(param_info.param.group + "_" +
                                            param_info.param.data["name"].get<std::string>());
                         });

}  // namespace
}  // namespace tessaly::tmpl
