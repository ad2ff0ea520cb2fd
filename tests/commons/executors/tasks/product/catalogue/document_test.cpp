// The catalogue document and its provider maps: top-level keys, empty and null values, repeated
// keys, provider entries, Secret specs and their text maps.

#include <gtest/gtest.h>

#include "catalogue_cases.h"

namespace {

using nlohmann::json;
using tessaly::catalogue::BundleDocument;

// The document without its bundles, in the catalogue's shape.
json document_rest(const BundleDocument& doc) {
  // The bundles are reduced to their count, so the rows can check the top-level values and
  // provider maps while naming only the keys they need.
  return {{"bundle-count", doc.bundles.size()},
          {"values", doc.values},
          {"secret-providers", tessaly::catalogue::secret_providers_to_json(doc.secret_providers)},
          {"value-providers", tessaly::catalogue::value_providers_to_json(doc.value_providers)}};
}

std::string secret(std::string_view spec) {
  return "bundles:\nsecret-providers:\n  s: {secret: " + std::string(spec) + "}\n";
}

// The expected form is wrapped the same way as in secret(), so a row can compare the whole
// secret-providers map for provider s.
std::string secret_is(std::string_view spec) {
  return R"({"secret-providers": {"s": {"secret": )" + std::string(spec) + "}}}";
}

// Empty text and a comment alone both fail as end of input, while a bare "---" document fails for
// lacking bundles. Blank values and providers read as empty maps, but ~ fails. Unknown top-level
// keys such as other are ignored. A repeated struct field fails as a duplicate, while a repeated
// map key keeps its last value and keys come back sorted.
TEST(CatalogueDocument, ReadsTopLevel) {
  // Among the secret rows, type accepts only the three lowercase variants. Scalar annotation
  // values read as text (5 becomes "5"). A blank or missing mapping on a value provider reads as
  // null, but {} stays {}. In the repeated-b row, provider b takes name "3" and type opaque from
  // its last entry.
  catalogue_cases::expect_rows(
      {
          {"", "EOF while parsing a value"},
          {"# only a comment\n", "EOF while parsing a value"},
          {"---\n", "missing field `bundles` at line 2 column 1"},
          {"bundles:\n---\nbundles:\n",
           "deserializing from YAML containing more than one document is not supported"},
          {"- a\n", "invalid type: sequence, expected struct Bundle"},
          {"bundles:\nvalues:\nother: [1]\n",
           R"({"bundle-count": 0, "values": {}, "secret-providers": {}, "value-providers": {}})"},
          {"bundles:\nvalues: ~\n",
           "values: invalid type: unit value, expected a map at line 2 column 9"},
          {"bundles:\nbundles:\n", "duplicate field `bundles`"},
          {"values: {a: 1}\n", "missing field `bundles`"},
          {"bundles:\nvalues:\n  global: {hostname: x}\n  global: {hostname: ''}\n",
           R"({"values": {"global": {"hostname": ""}}})"},
          {"bundles:\nvalue-providers:\n  z: {}\n  a:\n  m: {mapping: {}}\n  n: {mapping: ~}\n",
           R"({"value-providers": {"a": {"mapping": null}, "m": {"mapping": {}},
               "n": {"mapping": null}, "z": {"mapping": null}}})"},
          {"bundles:\nvalue-providers:\n  a: ~\n",
           "value-providers.a: invalid type: unit value, expected struct ValueProviderConfig at "
           "line 3 column 6"},
          {"bundles:\nvalue-providers: x\n",
           "value-providers: invalid type: string \"x\", expected a map at line 2 column 18"},
          {"bundles:\nsecret-providers:\n  s:\n",
           "secret-providers.s: missing field `secret` at line 3 column 5"},
          {"bundles:\nsecret-providers:\n  s: {other: 1}\n",
           "secret-providers.s: missing field `secret` at line 3 column 6"},
          {"bundles:\nsecret-providers:\n  s: [x]\n",
           "secret-providers.s: invalid type: sequence, expected struct SecretProviderConfig at "
           "line 3 column 6"},
          {secret(""), "secret-providers.s.secret: missing field `namespace` at line 3 column 15"},
          {secret("{type: tls}"),
           "secret-providers.s.secret: missing field `namespace` at line 3 column 15"},
          {secret("{namespace: n, name: x}"),
           "secret-providers.s.secret: missing field `type` at line 3 column 15"},
          {secret("{namespace: n, name: x, type: 'tls', x: 1}"),
           secret_is(R"({"namespace": "n", "name": "x", "type": "tls", "mapping": null,
                         "annotations": {}, "labels": {}})")},
          {secret("{namespace: n, name: x, type: TLS}"),
           "secret-providers.s.secret.type: unknown variant `TLS`, expected one of `opaque`, "
           "`tls`, `dockerconfigjson` at line 3 column 45"},
          {secret("{namespace: n, name: x, type: opaque, type: tls}"),
           "secret-providers.s.secret: duplicate field `type` at line 3 column 15"},
          {secret("{namespace: n, name: x, type: dockerconfigjson, labels: , mapping: {b: y, "
                  "a: x}, annotations: {k: true, n: 5, k: v}}"),
           secret_is(R"({"namespace": "n", "name": "x", "type": "dockerconfigjson",
                         "labels": {}, "mapping": {"a": "x", "b": "y"},
                         "annotations": {"k": "v", "n": "5"}})")},
          {secret("{namespace: n, name: x, type: opaque, labels: ~}"),
           "secret-providers.s.secret.labels: invalid type: unit value, expected a map at line 3 "
           "column 61"},
          {secret("{namespace: n, name: x, type: opaque, labels: ''}"),
           "secret-providers.s.secret.labels: invalid type: string \"\", expected a map at line 3 "
           "column 61"},
          {secret("{namespace: n, name: x, type: opaque, labels: {a: [1]}}"),
           "secret-providers.s.secret.labels.a: invalid type: sequence, expected a string at "
           "line 3 column 65"},
          {"bundles:\nsecret-providers:\n  b: {secret: {namespace: n, name: 1, type: tls}}\n"
           "  a: {secret: {namespace: n, name: 2, type: tls}}\n"
           "  b: {secret: {namespace: n, name: 3, type: opaque}}\n",
           R"({"secret-providers": {
                 "a": {"secret": {"namespace": "n", "name": "2", "type": "tls", "mapping": null,
                                  "annotations": {}, "labels": {}}},
                 "b": {"secret": {"namespace": "n", "name": "3", "type": "opaque",
                                  "mapping": null, "annotations": {}, "labels": {}}}}})"},
      },
      document_rest);
}

}  // namespace
