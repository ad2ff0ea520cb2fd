// Reading bundles: required fields and their order, ignored and repeated keys, booleans,
// forecasts, lists, the four UUID forms, resources and nested children.

#include <gtest/gtest.h>

#include "catalogue_cases.h"

namespace {

using catalogue_cases::k_bundle_head;
using tessaly::catalogue::BundleDeployer;

// Extra lines need a two-space indent to land inside the head's first bundle.
std::string with(std::string_view extra) { return std::string(k_bundle_head) + std::string(extra); }

// A single bundle whose id is written exactly as given, to test the accepted UUID spellings.
std::string id_line(std::string_view id) {
  return "bundles:\n- id: " + std::string(id) + "\n  name: b\n  version: v\n  namespace: n\n" +
         "  description: d\n";
}

TEST(CatalogueBundle, ReadsFieldsAndDefaults) {
  const std::string k_lower = R"({"id": "0123abcd-0000-4000-8000-00000000beef"})";
  // Each row pairs a text with either the expected error, positioned by line and column, or JSON
  // for the first bundle's fields. Notable rows: name ~ stays the text '~' and version 1.10 the
  // text '1.10'. An unknown key and a repeated values key are ignored, but a repeated charts key
  // is an error. A bare list key reads as [], while ~ is refused. A forecast one past the u64
  // maximum is refused.
  catalogue_cases::expect_rows(
      {
          {with(""),
           R"({"id": "00000000-0000-0000-0000-000000000001", "name": "b", "version": "1",
               "namespace": "ns", "description": "d", "system": false, "charts": [],
               "operators": [], "dependencies": [], "children": [], "forecast": null,
               "resources": {"cpu": "", "memory": "", "storage": ""}})"},
          {"bundles:\n- id: 00000000-0000-0000-0000-000000000001\n  namespace: n\n",
           "bundles[0]: missing field `name` at line 2 column 3"},
          {"bundles:\n- {id: 00000000-0000-0000-0000-000000000001, name: ~, version: 1.10, "
           "namespace: n}\n",
           "bundles[0]: missing field `description` at line 2 column 3"},
          {"bundles:\n-\n", "bundles[0]: missing field `id` at line 2 column 2"},
          {"bundles:\n- ~\n",
           "bundles[0]: invalid type: unit value, expected struct BundleDeployer at line 2 column "
           "3"},
          {"bundles:\n- {id: 00000000-0000-0000-0000-000000000001, name: ~, version: 1.10, "
           "namespace: n, description: '', values: 1, values: 2, extra: [x]}\n",
           R"({"name": "~", "version": "1.10", "description": ""})"},
          {with("  charts: []\n  charts:\n"),
           "bundles[0]: duplicate field `charts` at line 2 column 3"},
          {with("  charts:\n  children:\n  dependencies:\n  operators:\n"),
           R"({"charts": [], "children": [], "dependencies": [], "operators": []})"},
          {with("  charts: ~\n"),
           "bundles[0].charts: invalid type: unit value, expected a sequence at line 7 column 11"},
          {with("  children: null\n"),
           "bundles[0].children: invalid type: unit value, expected a sequence at line 7 column "
           "13"},
          // system: the six plain words only.
          {with("  system: True\n"), R"({"system": true})"},
          {with("  system: yes\n"),
           "bundles[0].system: invalid type: string \"yes\", expected a boolean at line 7 column "
           "11"},
          {with("  system: 'true'\n"),
           "bundles[0].system: invalid type: string \"true\", expected a boolean at line 7 column "
           "11"},
          // forecast: plain null forms none, plain u64 else.
          {with("  forecast:\n"), R"({"forecast": null})"},
          {with("  forecast: Null\n"), R"({"forecast": null})"},
          {with("  forecast: 18446744073709551615\n"), R"({"forecast": 18446744073709551615})"},
          {with("  forecast: '5'\n"),
           "bundles[0].forecast: invalid type: string \"5\", expected u64 at line 7 column 13"},
          {with("  forecast: 1.5\n"),
           "bundles[0].forecast: invalid type: floating point `1.5`, expected u64 at line 7 "
           "column 13"},
          {with("  forecast: 18446744073709551616\n"),
           "bundles[0].forecast: invalid type: string \"18446744073709551616\", expected u64 at "
           "line 7 column 13"},
          // The four UUID forms, either letter case; ids come out in lower case.
          {id_line("0123ABCD-0000-4000-8000-00000000BEEF"), k_lower},
          {id_line("0123abcd00004000800000000000beef"), k_lower},
          {id_line("'{0123abcd-0000-4000-8000-00000000beef}'"), k_lower},
          {id_line("urn:uuid:0123abcd-0000-4000-8000-00000000BEEF"), k_lower},
          {id_line("0123abcd-00004000-80000000000000beef"),
           "bundles[0].id: UUID parsing failed: invalid group count: expected 5, found 3 at line "
           "2 column 7"},
          {id_line("[x]"),
           "bundles[0].id: invalid type: sequence, expected a formatted UUID string at line 2 "
           "column 7"},
          {with("  dependencies: [00000000000000000000000000000002, x]\n"),
           "bundles[0].dependencies[1]: UUID parsing failed: invalid length: expected 32, 36, 38 "
           "or 45 characters, found 1 at line 7 column 52"},
          {with("  dependencies: [00000000000000000000000000000002]\n"),
           R"({"dependencies": ["00000000-0000-0000-0000-000000000002"]})"},
      },
      catalogue_cases::first_bundle);
}

TEST(CatalogueBundle, ReadsResourcesAndChildren) {
  // Unknown resource keys such as gpu are dropped, and cpu, memory and storage are all required. A
  // memory of 4GB fails quantity parsing. Errors in nested children carry their full path.
  catalogue_cases::expect_rows(
      {
          {with("  resources: {cpu: 43000m, memory: 116Gi, storage: 0Gi, gpu: x}\n"),
           R"({"resources": {"cpu": "43000m", "memory": "116Gi", "storage": "0Gi"}})"},
          {with("  resources:\n"), "bundles[0].resources: missing field `cpu` at line 7 column 13"},
          {with("  resources: {cpu: 1, memory: 1}\n"),
           "bundles[0].resources: missing field `storage` at line 7 column 14"},
          {with("  resources: {cpu: 1, cpu: 2}\n"),
           "bundles[0].resources: duplicate field `cpu` at line 7 column 14"},
          {with("  resources: 5\n"),
           "bundles[0].resources: invalid type: integer `5`, expected struct Resources at line 7 "
           "column 14"},
          {with("  resources: {cpu: 1, memory: 4GB, storage: 1}\n"),
           "bundles[0].resources.memory: invalid resources.memory quantity '4GB': quantity "
           "parsing failed at line 7 column 31"},
          {with("  children:\n  - id: 00000000-0000-0000-0000-000000000002\n    name: c\n"
                "    version: '2'\n    namespace: cn\n    description: cd\n    children:\n"
                "    - {}\n"),
           "bundles[0].children[0].children[0]: missing field `id` at line 14 column 7"},
          {with("  children:\n  - id: 00000000-0000-0000-0000-000000000002\n    name: c\n"
                "    version: '2'\n    namespace: cn\n    description: cd\n"),
           R"({"children": [{"id": "00000000-0000-0000-0000-000000000002", "name": "c",
               "version": "2", "namespace": "cn", "description": "cd", "system": false,
               "charts": [], "operators": [], "dependencies": [], "children": [],
               "forecast": null, "resources": {"cpu": "", "memory": "", "storage": ""}}]})"},
      },
      catalogue_cases::first_bundle);
}

// Bundles nested `depth` levels under the first, as flow mappings on one line.
std::string nested(std::size_t depth) {
  // Example, depth 1: a mapping with id 1 opens children: [, a mapping with id 2 follows, then }]
  // closes the list and the final } closes the first mapping.
  std::string text = "bundles:\n- ";
  for (std::size_t i = 0; i <= depth; ++i) {
    // {:032x} prints i + 1 as 32 hex digits, the compact UUID form.
    text += fmt::format("{{id: {:032x}, name: n, version: v, namespace: s, description: d", i + 1);
    text += i < depth ? ", children: [" : "";
  }
  for (std::size_t i = 0; i < depth; ++i) {
    text += "}]";
  }
  return text + "}\n";
}

TEST(CatalogueBundle, NestingEndsAtTheReadersDepthLimit) {
  // Sixty levels under the first bundle, 61 bundles in all.
  const auto deep = tessaly::catalogue::parse_bundle_document(nested(60));
  ASSERT_TRUE(deep) << deep.error().message();
  const BundleDeployer* last = &deep->bundles.at(0);
  for (int i = 0; i < 60; ++i) {
    last = &last->children.at(0);
  }
  // The innermost bundle has i = 60, so its id is 61, written 3d in hex.
  EXPECT_EQ(last->id.to_string(), "00000000-0000-0000-0000-00000000003d");

  const auto too_deep = tessaly::catalogue::parse_bundle_document(nested(70));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().message().find(": recursion limit exceeded at line 2 column "),
            std::string::npos)
      << too_deep.error().message();
}

}  // namespace
