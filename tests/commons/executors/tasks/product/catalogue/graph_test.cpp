/*
 * Checks the catalogue's bundle graph functions: resolving a catalogue into a graph, which fails
 * on a loop; choosing and ordering bundles to install; indexing nested bundles; joining wanted
 * ids; collecting charts; and estimating install seconds. Each test builds bundles with node(),
 * whose ids come from small integers, so expected orders and cycle ids are written as numbers and
 * mapped back with number_of. An order case always calls resolve_bundle_graph first and passes
 * only its result to select_bundles_to_install. The estimate cases build one bundle's charts and
 * an optional deployed-release set, then compare the estimate with a fixed number.
 */
#include "commons/executors/tasks/product/catalogue/graph.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tessaly::catalogue {
namespace {

// Bundle n has the UUID whose last byte is n; tests name bundles by that number.
Uuid graph_id(int n) {
  // The number goes big-endian into the last two bytes and number_of reverses it, so any n from 0
  // to 65535 round-trips; for example, 258 gives bytes 1 and 2, and 1*256+2 is 258 again.
  std::array<std::uint8_t, 16> bytes{};
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

int number_of(const Uuid& id) { return id.bytes()[14] * 256 + id.bytes()[15]; }

// Dependencies are given as bundle numbers and turned into ids. Children are whole bundles nested
// inside this one, which is how the parent links in the graph cases arise.
BundleDeployer node(int n, std::vector<int> dependencies = {},
                    std::vector<BundleDeployer> children = {}, bool system = false) {
  BundleDeployer bundle;
  bundle.id = graph_id(n);
  bundle.name = "b" + std::to_string(n);
  bundle.system = system;
  for (int dependency : dependencies) bundle.dependencies.push_back(graph_id(dependency));
  bundle.children = std::move(children);
  return bundle;
}

std::vector<int> numbers(const std::vector<const BundleDeployer*>& bundles) {
  std::vector<int> out;
  for (const auto* bundle : bundles) out.push_back(number_of(bundle->id));
  return out;
}

struct OrderCase {
  const char* name;
  std::vector<BundleDeployer> catalogue;
  std::vector<int> wanted;
  // For a cycle case this holds exactly one number, the id that the error reports, so both kinds
  // of case compare against a single vector.
  std::vector<int> order;  // the selection, or the one id of the cycle error
  bool cycle = false;
};

class BundleOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Cycle cases stop after checking the error id. The others map the wanted numbers to ids and
// compare the selection, read back as numbers, with the expected order.
TEST_P(BundleOrderTest, SelectsInInstallationOrder) {
  const OrderCase& c = GetParam();
  auto graph = resolve_bundle_graph(c.catalogue);
  if (c.cycle) {
    ASSERT_FALSE(graph);
    EXPECT_EQ(std::vector<int>{number_of(graph.error().id())}, c.order);
    return;
  }
  ASSERT_TRUE(graph) << graph.error().display();
  std::vector<Uuid> wanted;
  for (int n : c.wanted) wanted.push_back(graph_id(n));
  EXPECT_EQ(numbers(select_bundles_to_install(*graph, wanted)), c.order);
}

// In these cases the selection follows catalogue order rather than the order of the wanted list
// ({3, 1} gives 1, 3). Unknown dependencies (9) and unknown wanted ids (8) are dropped without an
// error. System bundles come before wanted ones, but after their own dependencies. A nested bundle
// brings in its parent first, while a parent does not bring in its children.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleOrderTest,
    ::testing::Values(
        OrderCase{"empty_catalogue", {}, {1}, {}},
        OrderCase{"nothing_system_nothing_wanted", {node(1), node(2)}, {}, {}},
        OrderCase{"chain", {node(1, {2}), node(2, {3}), node(3)}, {1}, {3, 2, 1}},
        OrderCase{"diamond", {node(1, {2, 3}), node(2, {3}), node(3)}, {1}, {3, 2, 1}},
        OrderCase{"nested_brings_parent", {node(1, {}, {node(2)})}, {2}, {1, 2}},
        OrderCase{"parent_does_not_bring_children", {node(1, {}, {node(2)})}, {1}, {1}},
        OrderCase{"system_brings_dependency_first", {node(1), node(2, {1}, {}, true)}, {}, {1, 2}},
        OrderCase{"graph_order_not_wanted_order", {node(1), node(2), node(3)}, {3, 1}, {1, 3}},
        OrderCase{"missing_dependency_and_unknown_wanted", {node(1, {9})}, {1, 8}, {1}},
        OrderCase{"system_first_then_wanted", {node(1), node(2, {}, {}, true)}, {1}, {2, 1}},
        OrderCase{"mutual_dependency_reports_first", {node(1, {2}), node(2, {1})}, {}, {1}, true},
        OrderCase{"self_dependency", {node(1), node(2, {2})}, {}, {2}, true},
        OrderCase{"nested_cycle_found", {node(1, {}, {node(2, {3})}), node(3, {2})}, {}, {2}, true},
        // Loops through parent links: the dependency pass passes, the second pass reports.
        OrderCase{"depends_on_own_child", {node(1, {2}, {node(2)})}, {1}, {1}, true},
        OrderCase{
            "depends_on_own_grandchild", {node(1, {3}, {node(2, {}, {node(3)})})}, {1}, {1}, true},
        OrderCase{"nested_under_own_id", {node(1, {}, {node(1)})}, {1}, {1}, true},
        OrderCase{"duplicates_nesting_each_other",
                  {node(1, {}, {node(2, {}, {node(1)})})},
                  {},
                  {1},
                  true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A repeated id keeps its first position, the record met last and the parent of its last nested
// occurrence; a later top-level occurrence leaves that parent in place.
TEST(BundleGraphTest, RepeatedIds) {
  // Id 3 appears as a child of 1, as a child of 2 and at top level. The index takes it in
  // pre-order, so the order is 1, 3, 2. The record kept is the top-level one renamed "last", and
  // its parent stays 2. bundle_in_catalogue gives position 1 for id 3 and nullopt for the unseen
  // id 4.
  std::vector<BundleDeployer> catalogue{node(1, {}, {node(3)}), node(2, {}, {node(3)}), node(3)};
  catalogue[2].name = "last";
  const BundleGraph graph = index_bundles(catalogue);
  ASSERT_EQ(graph.bundles.size(), 3u);
  EXPECT_EQ(numbers(graph.bundles), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(graph.bundles[1]->name, "last");
  EXPECT_EQ(graph.parents.at(graph_id(3)), graph_id(2));
  EXPECT_EQ(bundle_in_catalogue(graph, graph_id(3)), 1u);
  EXPECT_EQ(bundle_in_catalogue(graph, graph_id(4)), std::nullopt);
}

// Walks keep their own stack: a chain as long as the catalogue resolves and orders.
TEST(BundleGraphTest, LongDependencyChain) {
  // The chain holds 100,000 bundles with random ids, each depending on the next. The selection
  // must reverse the catalogue, and it is checked by address, so the returned pointers point into
  // this vector. Linking the last bundle back to the first closes a loop, which is reported at the
  // first bundle's id.
  constexpr int k_length = 100'000;
  std::vector<BundleDeployer> catalogue;
  catalogue.reserve(k_length);
  for (int n = 0; n < k_length; ++n) {
    BundleDeployer bundle;
    bundle.id = Uuid::v4();
    catalogue.push_back(std::move(bundle));
  }
  for (int n = 0; n + 1 < k_length; ++n) catalogue[n].dependencies = {catalogue[n + 1].id};
  auto graph = resolve_bundle_graph(catalogue);
  ASSERT_TRUE(graph);
  const std::vector<Uuid> wanted{catalogue.front().id};
  const auto order = select_bundles_to_install(*graph, wanted);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(k_length));
  EXPECT_EQ(order.front(), &catalogue.back());
  EXPECT_EQ(order.back(), &catalogue.front());

  catalogue.back().dependencies = {catalogue.front().id};
  auto cycle = resolve_bundle_graph(catalogue);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().id(), catalogue.front().id);
}

TEST(BundleGraphTest, WantedIdsJoinInstalledAndListed) {
  // The installed ids come first, then the listed ones. Id 2, which appears in both lists and
  // twice in the listed one, is kept once, and id 9 is kept even though no catalogue is involved.
  const std::vector<Uuid> listed{graph_id(2), graph_id(9), graph_id(2)};
  EXPECT_EQ(wanted_bundle_ids({graph_id(1), graph_id(2)}, listed),
            (std::vector<Uuid>{graph_id(1), graph_id(2), graph_id(9)}));
}

TEST(BundleGraphTest, ChartsOfNestedBundlesInPreOrder) {
  auto with_chart = [](BundleDeployer bundle, std::string chart) {
    bundle.charts.emplace_back().name = std::move(chart);
    return bundle;
  };
  // Bundle 1 nests 2, which nests 3; their charts are a, b and c, and top-level bundle 4 has d.
  // The expected a, b, c, d shows that each parent's charts come before its children's and before
  // the next top-level bundle's.
  const std::vector<BundleDeployer> catalogue{
      with_chart(node(1, {}, {with_chart(node(2, {}, {with_chart(node(3), "c")}), "b")}), "a"),
      with_chart(node(4), "d")};
  std::vector<std::string> names;
  for (const Chart* chart : collect_bundle_charts(catalogue)) names.push_back(chart->name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
}

constexpr std::uint64_t k_u64_max = std::numeric_limits<std::uint64_t>::max();

struct EstimateCase {
  const char* name;
  int charts;
  int operators;
  std::optional<std::uint64_t> forecast;
  int deployed;  // how many of the charts are in the deployed set; -1: the set is absent
  std::uint64_t seconds;
};

class EstimateTest : public ::testing::TestWithParam<EstimateCase> {};

// Charts at odd indexes get their own namespace "own"; the rest fall back to the bundle's "ns".
// The deployed set holds (release name "c<i>-1.0", namespace) pairs for the first `deployed`
// charts. An extra pair for c0 in "own" does not match c0's real namespace, so it must not count.
TEST_P(EstimateTest, Seconds) {
  const EstimateCase& c = GetParam();
  BundleDeployer bundle = node(1);
  bundle.namespace_name = "ns";
  bundle.forecast = c.forecast;
  for (int i = 0; i < c.charts; ++i) {
    Chart chart;
    chart.name = "c" + std::to_string(i);
    chart.version = "1.0";
    if (i % 2 == 1) chart.namespace_name = "own";
    bundle.charts.push_back(std::move(chart));
  }
  bundle.operators.resize(static_cast<std::size_t>(c.operators));
  std::optional<DeployedReleases> deployed;
  if (c.deployed >= 0) {
    deployed.emplace();
    deployed->insert({"c0-1.0", "own"});  // the wrong namespace: not deployed
    for (int i = 0; i < c.deployed; ++i) {
      deployed->insert({"c" + std::to_string(i) + "-1.0", i % 2 == 1 ? "own" : "ns"});
    }
  }
  EXPECT_EQ(estimate_bundle_seconds(bundle, deployed), c.seconds);
}

// Without a forecast, deploying one of three charts lowers 690 to 515. A forecast is returned as
// is when the set is absent (600), whatever the charts and operators, and when there are no charts
// (100). With the set present it is scaled down, 600 to 405 for one of three deployed. The maximum
// forecast gives an exact figure near two thirds of it rather than a saturated one, so the scaling
// does not overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, EstimateTest,
    ::testing::Values(EstimateCase{"charts_and_operator", 3, 1, std::nullopt, -1, 690},
                      EstimateCase{"empty", 0, 0, std::nullopt, -1, 60},
                      EstimateCase{"forecast_one_deployed", 3, 0, 600, 1, 405},
                      EstimateCase{"forecast_two_deployed", 3, 0, 100, 2, 43},
                      EstimateCase{"forecast_no_charts", 0, 0, 100, 0, 100},
                      EstimateCase{"forecast_set_absent", 3, 2, 600, -1, 600},
                      EstimateCase{"no_forecast_one_deployed", 3, 1, std::nullopt, 1, 515},
                      EstimateCase{"huge_forecast_exact", 3, 0, k_u64_max, 1,
                                   12297829382473034415u}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The sum clamps at the largest uint64 value instead of wrapping around.
TEST(EstimateTest, SumSaturates) {
  EXPECT_EQ(saturating_add(k_u64_max, 1), k_u64_max);
  EXPECT_EQ(saturating_add(k_u64_max - 1, 1), k_u64_max);
  EXPECT_EQ(saturating_add(2, 3), 5u);
}

}  // namespace
}  // namespace tessaly::catalogue
