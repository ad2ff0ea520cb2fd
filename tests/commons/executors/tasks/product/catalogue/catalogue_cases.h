#pragma once
// Table helpers of the catalogue tests: a row is a catalogue text and either the exact error
// text (path and position included) or a JSON object whose keys the read record's JSON form
// must hold with those values.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/bundle_json.h"
#include "commons/executors/tasks/product/catalogue/document.h"

namespace catalogue_cases {

using nlohmann::json;
using tessaly::catalogue::BundleDocument;

// A catalogue whose one bundle is complete up to `charts:` and `operators:`; the rest of a row's
// text follows it.
inline constexpr std::string_view k_bundle_head =
    "bundles:\n"
    "- id: 00000000-0000-0000-0000-000000000001\n"
    "  name: b\n"
    "  version: '1'\n"
    "  namespace: ns\n"
    "  description: d\n";

struct Row {
  std::string text;
  std::string expected;  // an error text, or a JSON object starting with "{"
};

using Select = std::function<json(const BundleDocument&)>;

inline json first_bundle(const BundleDocument& doc) {
  return tessaly::catalogue::bundle_to_json(doc.bundles).at(0);
}
inline json first_chart(const BundleDocument& doc) { return first_bundle(doc)["charts"].at(0); }
inline json first_operator(const BundleDocument& doc) {
  return first_bundle(doc)["operators"].at(0);
}

inline void expect_rows(const std::vector<Row>& rows, const Select& select) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto doc = tessaly::catalogue::parse_bundle_document(row.text);
    if (row.expected.starts_with('{')) {
      ASSERT_TRUE(doc) << doc.error().message();
      const json actual = select(*doc);
      const json expected = json::parse(row.expected);
      for (const auto& [key, value] : expected.items()) {
        EXPECT_EQ(actual.value(key, json("<absent>")), value) << key;
      }
    } else {
      ASSERT_FALSE(doc) << select(*doc).dump();
      EXPECT_EQ(doc.error().message(), row.expected);
    }
  }
}

}  // namespace catalogue_cases
