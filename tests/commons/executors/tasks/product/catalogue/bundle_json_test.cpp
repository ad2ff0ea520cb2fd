// The JSON form's exact key sets and the cycle error's texts.

#include <gtest/gtest.h>

#include "catalogue_cases.h"

namespace {

using nlohmann::json;
using tessaly::Uuid;
using tessaly::catalogue::BundleDependencyError;

// nlohmann::json objects are map-backed by default, so the keys come out in alphabetical order, as
// the expected lists are written.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) {
    out.push_back(item.key());
  }
  return out;
}

TEST(CatalogueBundleJson, WritesExactlyTheFormsKeys) {
  // One local chart and one operator, so every key of the chart and operator forms appears.
  const auto doc = tessaly::catalogue::parse_bundle_document(
      std::string(catalogue_cases::k_bundle_head) +
      "  charts: [{name: c, version: 1, local: ./c}]\n"
      "  operators: [{name: o, version: 1, namespace: n, kubectl_yaml_path: m}]\n");
  ASSERT_TRUE(doc) << doc.error().message();
  const json bundle = catalogue_cases::first_bundle(*doc);
  EXPECT_EQ(keys_of(bundle),
            (std::vector<std::string>{"charts", "children", "dependencies", "description",
                                      "forecast", "id", "name", "namespace", "operators",
                                      "resources", "system", "version"}));
  EXPECT_EQ(keys_of(bundle["charts"][0]),
            (std::vector<std::string>{"local", "name", "namespace", "secret-providers", "timeout",
                                      "value-providers", "values", "version"}));
  EXPECT_EQ(keys_of(bundle["operators"][0]),
            (std::vector<std::string>{"kubectl_yaml_path", "name", "namespace", "version"}));
  // A read record is a value: copies are deep and compare through the form.
  auto copy = doc->bundles;
  // Renaming the copy's chart leaves the original's name as 'c'.
  copy[0].charts[0].name = "other";
  EXPECT_EQ(doc->bundles[0].charts[0].name, "c");
}

TEST(CatalogueBundleJson, CycleErrorTexts) {
  // Upper-case input; every text form below prints the id in lower case.
  const Uuid id = Uuid::parse("0123ABCD-0000-4000-8000-00000000BEEF").value();
  const auto error = BundleDependencyError::circular_dependency(id);
  EXPECT_EQ(error.id(), id);
  EXPECT_EQ(error.display(),
            "circular bundle dependency involving 0123abcd-0000-4000-8000-00000000beef");
  EXPECT_EQ(error.debug(), "CircularDependency(0123abcd-0000-4000-8000-00000000beef)");
  EXPECT_EQ(error.debug_pretty(),
            "CircularDependency(\n    0123abcd-0000-4000-8000-00000000beef,\n)");
  // Converted to an Error, the chain is exactly the display text.
  EXPECT_EQ(tessaly::catalogue::error_from_circular_dependency(error).chain(), error.display());
}

}  // namespace
