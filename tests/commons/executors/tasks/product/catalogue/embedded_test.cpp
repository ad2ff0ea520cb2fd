// The embedded catalogue: it reads, and has the shape that selection, estimates, rendering and
// validation rely on (counts, references, unique ids and releases, the build's registry host).

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "build_settings.h"
#include "catalogue_cases.h"
#include "commons/executors/tasks/product/catalogue/sources.h"

namespace {

using nlohmann::json;
using tessaly::catalogue::BundleDeployer;
using tessaly::catalogue::Chart;

// The search resumes one character past each match, so overlapping matches count: "[[[" holds "[["
// twice.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(CatalogueEmbedded, ReadsWithItsShape) {
  const std::string_view text = tessaly::catalogue::embedded_bundle_catalogue();
  const auto doc = tessaly::catalogue::parse_bundle_document(text);
  ASSERT_TRUE(doc) << doc.error().message();

  std::vector<std::size_t> chart_counts;
  std::set<tessaly::Uuid> ids;
  std::set<std::pair<std::string, std::string>> releases;
  std::map<std::string, int> key_counts;
  std::map<std::string, int> value_refs;
  std::multiset<std::string> secret_refs;
  std::size_t transforms = 0;
  std::size_t expressions_in_values = 0;
  for (std::size_t i = 0; i < doc->bundles.size(); ++i) {
    const BundleDeployer& bundle = doc->bundles[i];
    SCOPED_TRACE(bundle.name);
    chart_counts.push_back(bundle.charts.size());
    ids.insert(bundle.id);
    EXPECT_NE(count_of(text, bundle.id.to_string()), 0U) << "ids are written in lower case";
    // Only the first bundle is a system bundle, and only it carries a forecast (2400); every later
    // bundle must have neither.
    EXPECT_EQ(bundle.system, i == 0);
    EXPECT_EQ(bundle.forecast, i == 0 ? std::optional<std::uint64_t>(2400) : std::nullopt);
    EXPECT_EQ(bundle.version, "1.0.0");
    EXPECT_TRUE(bundle.operators.empty() && bundle.dependencies.empty() && bundle.children.empty());
    EXPECT_TRUE(bundle.resources.cpu.ends_with('m') && bundle.resources.memory.ends_with("Gi") &&
                bundle.resources.storage.ends_with("Gi"));
    for (const Chart& chart : bundle.charts) {
      EXPECT_EQ(tessaly::catalogue::location_text(chart.location),
                fmt::format("oci://{}/tessaly/charts/{}", tessaly::settings::k_default_harbor_host,
                            chart.name));
      EXPECT_TRUE(std::holds_alternative<tessaly::catalogue::Uri>(chart.location));
      // A release is keyed by namespace and chart name, with the chart falling back to its
      // bundle's namespace. emplace returns false on a repeat, which fails the check for that
      // chart.
      EXPECT_TRUE(
          releases.emplace(chart.namespace_name.value_or(bundle.namespace_name), chart.name).second)
          << chart.name;
      key_counts["namespace"] += chart.namespace_name ? 1 : 0;
      key_counts["values"] += chart.values ? 1 : 0;
      key_counts["timeout"] += chart.timeout ? 1 : 0;
      key_counts["secret-providers"] += chart.secret_providers.empty() ? 0 : 1;
      key_counts["value-providers"] += chart.value_providers.empty() ? 0 : 1;
      if (chart.timeout) {
        EXPECT_TRUE(
            (std::set<std::string>{"10m", "15m", "20m", "30m", "45m"}.contains(*chart.timeout)));
      }
      if (chart.values) {
        expressions_in_values += count_of(chart.values->dump(), "[[ values.global.hostname ]]");
      }
      secret_refs.insert(chart.secret_providers.begin(), chart.secret_providers.end());
      for (const auto& ref : chart.value_providers) {
        ++value_refs[ref.id];
        transforms += ref.transform ? 1 : 0;
      }
    }
  }
  // The counts add up to 145 (31+18+17+16+15+14+12+12+10), which is also the number of releases.
  // So every chart in the embedded catalogue is a distinct release, and 135 of them name their own
  // namespace.
  EXPECT_EQ(chart_counts, (std::vector<std::size_t>{31, 18, 17, 16, 15, 14, 12, 12, 10}));
  EXPECT_EQ(ids.size(), 9U);
  EXPECT_EQ(releases.size(), 145U);
  EXPECT_EQ(key_counts, (std::map<std::string, int>{{"namespace", 135},
                                                    {"secret-providers", 3},
                                                    {"timeout", 52},
                                                    {"value-providers", 6},
                                                    {"values", 77}}));
  EXPECT_EQ(value_refs,
            (std::map<std::string, int>{
                {"cluster-issuer", 2}, {"installed-modules", 1}, {"platform-core", 3}}));
  EXPECT_EQ(transforms, 2U);

  // Every configured secret provider is named by exactly one chart; one value provider is
  // configured, without a mapping.
  std::multiset<std::string> configured;
  for (const auto& [id, config] : doc->secret_providers) {
    configured.insert(id);
  }
  // Multiset equality proves both directions at once: each configured provider is named by exactly
  // one chart, and no chart names a provider that is not configured.
  EXPECT_EQ(secret_refs, configured);
  EXPECT_EQ(configured.size(), 4U);
  ASSERT_EQ(doc->value_providers.size(), 1U);
  EXPECT_FALSE(doc->value_providers.at("cluster-issuer").mapping);
  EXPECT_EQ(doc->secret_providers.at("platform-core-smtp").secret.mapping,
            (tessaly::catalogue::TextMap{{"use-ssl", "string(data.useSsl)"}}));

  // The only template expression, 242 times, all inside chart values.
  EXPECT_EQ(count_of(text, "[[ values.global.hostname ]]"), 242U);
  EXPECT_EQ(expressions_in_values, 242U);
  // The count of every "[[" equals the count of the hostname expression, so no other expression
  // exists. The value count above places all 242 inside chart values.
  EXPECT_EQ(count_of(text, "[["), 242U);
  EXPECT_EQ(count_of(text, "[%") + count_of(text, "[#"), 0U);
  // The document-level values hold only an empty global hostname.
  EXPECT_EQ(json(doc->values), json::parse(R"({"global": {"hostname": ""}})"));
}

}  // namespace
