// Reading charts and operators: the seven chart keys, the location choice and its order, text
// forms, provider lists and references; the operator's deployment method.

#include <gtest/gtest.h>

#include "catalogue_cases.h"

namespace {

using catalogue_cases::Row;

std::string chart(std::string_view line) {
  return std::string(catalogue_cases::k_bundle_head) + "  charts:\n  - " + std::string(line) + "\n";
}

std::string op(std::string_view line) {
  return std::string(catalogue_cases::k_bundle_head) + "  operators:\n  - " + std::string(line) +
         "\n";
}

// Every failed location choice shares this error, reported at the chart's own position rather than
// at the bad value: a numeric local, a uri without a scheme, a repeated uri, or no location key at
// all.
constexpr std::string_view k_no_location =
    "bundles[0].charts[0]: data did not match any variant of untagged enum ChartLocation at line "
    "8 column 5";

TEST(CatalogueChart, ReadsKeysAndLocation) {
  catalogue_cases::expect_rows(
      {
          {chart("{name: c, version: 1.0.0, uri: 'oci://h/c'}"),
           R"({"name": "c", "uri": "oci://h/c", "values": null, "namespace": null,
               "timeout": null, "secret-providers": [], "value-providers": []})"},
          // Precedence repository, uri, local; a bad value does not block a later variant.
          {chart("{name: c, version: 1, local: ./c, uri: 'oci://h/c', repository: 'https://r'}"),
           R"({"repository": "https://r/", "uri": "<absent>", "local": "<absent>"})"},
          {chart("{name: c, version: 1, repository: no-scheme, uri: 'http://h'}"),
           R"({"uri": "http://h/", "repository": "<absent>"})"},
          {chart("{name: c, version: 1, uri: 'oci://h/c', uri: 'oci://h/d', local: x}"),
           R"({"local": "x"})"},
          {chart("{name: c, version: 1, local: '123'}"), R"({"local": "123"})"},
          {chart("{name: c, version: 1, local: 123}"), std::string(k_no_location)},
          {chart("{name: c, version: 1, uri: relative/path}"), std::string(k_no_location)},
          {chart("{name: c, version: 1, uri: 'oci://h/c', uri: 'oci://h/c'}"),
           std::string(k_no_location)},
          {chart("{name: c, version: 1}"), std::string(k_no_location)},
          // Required fields before the location.
          {chart("{version: 1}"), "bundles[0].charts[0]: missing field `name` at line 8 column 5"},
          {chart("{name: c, uri: 'oci://h/c'}"),
           "bundles[0].charts[0]: missing field `version` at line 8 column 5"},
          {std::string(catalogue_cases::k_bundle_head) + "  charts:\n  -\n",
           "bundles[0].charts[0]: missing field `name` at line 8 column 4"},
          {chart("{name: c, name: c, version: 1, local: x}"),
           "bundles[0].charts[0]: duplicate field `name` at line 8 column 5"},
          {chart("[c]"),
           "bundles[0].charts[0]: invalid type: sequence, expected struct Chart at line 8 column "
           "5"},
          // Text forms: names and versions as written, plain nulls absent for the optional ones.
          {chart("{name: ~, version: 1.10, namespace: ~, timeout: null, local: x}"),
           R"({"name": "~", "version": "1.10", "namespace": null, "timeout": null})"},
          {chart("{name: c, version: '', namespce: n, namespace: '~', timeout: 10m, local: x}"),
           R"({"version": "", "namespace": "~", "timeout": "10m"})"},
          {chart("{name: [c], version: 1, local: x}"),
           "bundles[0].charts[0].name: invalid type: sequence, expected a string at line 8 "
           "column 12"},
          {chart("{name: c, version: 1, local: x, values: {a: [1, true, '2', ~]}}"),
           R"({"values": {"a": [1, true, "2", null]}})"},
          {chart("{name: c, version: 1, local: x, values: ~}"), R"({"values": null})"},
          // Provider lists.
          {chart("{name: c, version: 1, local: x, secret-providers: , value-providers: }"),
           R"({"secret-providers": [], "value-providers": []})"},
          {chart("{name: c, version: 1, local: x, secret-providers: [a, 5]}"),
           R"({"secret-providers": ["a", "5"]})"},
          {chart("{name: c, version: 1, local: x, secret-providers: ~}"),
           "bundles[0].charts[0].secret-providers: invalid type: unit value, expected a "
           "sequence at line 8 column 55"},
          {chart("{name: c, version: 1, local: x, value-providers: {id: a}}"),
           "bundles[0].charts[0].value-providers: invalid type: map, expected a sequence at "
           "line 8 column 54"},
      },
      catalogue_cases::first_chart);
}

// The doubled braces print a literal "{ id, transform }", and the single {} takes the description
// of the value found.
constexpr std::string_view k_bad_reference =
    "invalid type: {}, expected a value-provider id string or a `{{ id, transform }}` map";

std::string bad_reference(std::string_view found, std::string_view column) {
  return fmt::format("bundles[0].charts[0].value-providers[0]: {} at line 8 column {}",
                     fmt::format(fmt::runtime(k_bad_reference), found), column);
}

// A bare id, including the quoted '42', reads the same as an {id: ...} map. Transform keys come
// back sorted, and a repeated key keeps its last value (b becomes data.z). An empty or blank
// transform reads as {}, while ~ fails. Integers, booleans, null and nested lists all fail with
// the untagged description.
TEST(CatalogueChart, ReadsValueProviderReferences) {
  // The four-character item prefix plus the 49 characters before the list put "[" at column 54 and
  // the first reference at column 55. This is why a map in place of the list is reported at 54 and
  // a bad reference at 55.
  const auto refs = [](std::string_view list) {
    return chart("{name: c, version: 1, local: x, value-providers: " + std::string(list) + "}");
  };
  catalogue_cases::expect_rows(
      {
          {refs("[cluster-issuer, {id: cluster-issuer}, '42']"),
           R"({"value-providers": [{"id": "cluster-issuer"}, {"id": "cluster-issuer"},
                                   {"id": "42"}]})"},
          {refs("[{id: p, transform: {b: data.x, a: data.y, b: data.z}}]"),
           R"({"value-providers": [{"id": "p", "transform": {"a": "data.y", "b": "data.z"}}]})"},
          {refs("[{transform: {}, id: p}]"),
           R"({"value-providers": [{"id": "p", "transform": {}}]})"},
          {refs("[{id: p, transform: }]"),
           R"({"value-providers": [{"id": "p", "transform": {}}]})"},
          {refs("[42]"), bad_reference("integer `42`", "55")},
          {refs("[true]"), bad_reference("boolean `true`", "55")},
          {refs("[~]"), bad_reference("unit value", "55")},
          {refs("[[p]]"), bad_reference("sequence", "55")},
          {refs("[{transform: {a: b}, mapping: {}}]"),
           "bundles[0].charts[0].value-providers[0]: unknown field `mapping`, expected `id` or "
           "`transform` at line 8 column 75"},
          {refs("[{transform: {a: b}}]"),
           "bundles[0].charts[0].value-providers[0]: missing field `id` at line 8 column 55"},
          {refs("[{id: p, id: q}]"),
           "bundles[0].charts[0].value-providers[0]: duplicate field `id` at line 8 column 55"},
          {refs("[{id: p, transform: ~}]"),
           "bundles[0].charts[0].value-providers[0].transform: invalid type: unit value, "
           "expected a map at line 8 column 74"},
      },
      catalogue_cases::first_chart);
}

// uri wins over kubectl_yaml_path, while an invalid repository x falls back to kubectl_yaml_path.
// An operator's ~ namespace reads as the text "~". The JSON form has no timeout key, and has
// values only with a chart location. A numeric or repeated kubectl_yaml_path fails to match any
// method and is reported at the operator's position. Unlike a chart, an operator requires a
// namespace.
TEST(CatalogueOperator, ReadsDeploymentMethod) {
  catalogue_cases::expect_rows(
      {
          {op("{name: o, version: 1, namespace: n, kubectl_yaml_path: m.yaml}"),
           R"({"kubectl_yaml_path": "m.yaml", "namespace": "n", "values": "<absent>"})"},
          {op("{name: o, version: 1, namespace: n, kubectl_yaml_path: m, uri: 'oci://h/o'}"),
           R"({"uri": "oci://h/o", "kubectl_yaml_path": "<absent>"})"},
          {op("{name: o, version: 1, namespace: n, kubectl_yaml_path: m, repository: x}"),
           R"({"kubectl_yaml_path": "m", "repository": "<absent>"})"},
          {op("{name: o, version: 1, namespace: ~, kubectl_yaml_path: '123', timeout: 5m}"),
           R"({"namespace": "~", "kubectl_yaml_path": "123", "timeout": "<absent>"})"},
          {op("{name: o, version: 1, namespace: n, local: x, values: {a: 1}}"),
           R"({"local": "x", "values": {"a": 1}})"},
          {op("{name: o, version: 1, namespace: n, kubectl_yaml_path: 123}"),
           "bundles[0].operators[0]: data did not match any variant of untagged enum "
           "DeploymentMethod at line 8 column 5"},
          {op("{name: o, version: 1, namespace: n, kubectl_yaml_path: a, kubectl_yaml_path: b}"),
           "bundles[0].operators[0]: data did not match any variant of untagged enum "
           "DeploymentMethod at line 8 column 5"},
          {op("{name: o, version: 1, uri: 'oci://h/o'}"),
           "bundles[0].operators[0]: missing field `namespace` at line 8 column 5"},
          {std::string(catalogue_cases::k_bundle_head) + "  operators:\n  -\n",
           "bundles[0].operators[0]: missing field `name` at line 8 column 4"},
          {op("o"),
           "bundles[0].operators[0]: invalid type: string \"o\", expected struct Operator at "
           "line 8 column 5"},
      },
      catalogue_cases::first_operator);
}

}  // namespace
