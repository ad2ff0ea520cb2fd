/*
 * Drives the bundle install step through execute, enabled, plan, estimated_duration and validate,
 * with the fixture's recording services standing in for the helm deployment and for making
 * providers. Each test parses a catalogue text into a Bundle bound to those services. It then
 * builds an InstallContext whose products section lists the selected ids. Results are read from
 * the recorded deployments, the progress events a RecordingObserver collects, and the provider
 * registries left in the context. RecordingServices' deploy lambda captures it by pointer, so it
 * must outlive every execute call on the step built from it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "commons/executors/tasks/product/bundle/step_fixture.h"

namespace tessaly {
namespace {

using namespace bundle_testing;
using nlohmann::json;

// Three top-level bundles with ids ending 1, 2 and 3, plus catalogue-wide values {a: {c: 2}, d:
// 3}; BundleValuesTest merges the products values over these.
const std::string k_three_bundles =
    catalogue_text(bundle_item('1', "One") + bundle_item('2', "Two") + bundle_item('3', "Three"),
                   "values: {a: {c: 2}, d: 3}\n");

// Lists `ids` in the given order as the products selection; `values` defaults to JSON null, which
// the absent case of BundleValuesTest relies on.
config::Config config_listing(std::vector<Uuid> ids, json values = nullptr) {
  config::Config config;
  config.products = config::BundleInput{std::move(ids), std::move(values)};
  return config;
}

// Reduces the events to (kind, step name) pairs, so a whole sequence can be compared in one
// assertion without the message and detail fields.
std::vector<std::pair<ProgressKind, std::string>> kinds(const RecordingObserver& observer) {
  std::vector<std::pair<ProgressKind, std::string>> out;
  for (const auto& event : observer.events) out.emplace_back(event.kind, event.step_name);
  return out;
}

// The second of three bundles fails: its Failed event carries the message and the chain, the
// third is not attempted and the error comes back unchanged.
TEST(BundleInstallStepTest, StopsAtTheFirstFailure) {
  RecordingServices recording;
  recording.fail_name = "Two";
  Bundle step = parsed(k_three_bundles, recording.services());
  InstallContext ctx =
      context_with(config_listing({bundle_uuid('1'), bundle_uuid('2'), bundle_uuid('3')}));
  auto observer = std::make_shared<RecordingObserver>();
  ctx.progress = observer;
  // A default token can never be stopped, so only the failure ends this run.
  auto ran = step.execute(ctx, {});
  ASSERT_FALSE(ran);
  // The chain joins the context and the cause with ': ', outermost first.
  EXPECT_EQ(ran.error().chain(), "Failed to deploy: helm failed");
  EXPECT_EQ(kinds(*observer), (std::vector<std::pair<ProgressKind, std::string>>{
                                  {ProgressKind::Started, "Installing One"},
                                  {ProgressKind::Completed, "Installing One"},
                                  {ProgressKind::Started, "Installing Two"},
                                  {ProgressKind::Failed, "Installing Two"}}));
  // The fourth event is Two's Failed event: its message holds only the outer context, while
  // details carries the full chain.
  EXPECT_EQ(observer->events[3].message, "Failed to deploy");
  EXPECT_EQ(observer->events[3].details, "Failed to deploy: helm failed");
  // Step ids are the bundle UUIDs in canonical lower-case text.
  EXPECT_EQ(observer->events[0].step_id, "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(recording.deployed.size(), 2u);
}

// A stop requested during the first deployment: the second bundle is neither announced nor
// deployed and the step ends with the interruption.
TEST(BundleInstallStepTest, StopsBetweenBundles) {
  RecordingServices recording;
  std::stop_source stop;
  // The stop is requested inside the first deployment, after One is recorded, so the step has to
  // check the token between bundles and not only at the start.
  recording.stop_after_deploy = &stop;
  Bundle step = parsed(k_three_bundles, recording.services());
  InstallContext ctx =
      context_with(config_listing({bundle_uuid('1'), bundle_uuid('2'), bundle_uuid('3')}));
  auto observer = std::make_shared<RecordingObserver>();
  ctx.progress = observer;
  auto ran = step.execute(ctx, stop.get_token());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().chain(), "Interrupted before bundle 'Two' was installed");
  // One still completes, because the stop comes after its deployment succeeded; Two never gets a
  // Started event.
  EXPECT_EQ(kinds(*observer), (std::vector<std::pair<ProgressKind, std::string>>{
                                  {ProgressKind::Started, "Installing One"},
                                  {ProgressKind::Completed, "Installing One"}}));
  EXPECT_EQ(recording.deployed.size(), 1u);
}

// One row: the products values the config gives, and the values the single deployed bundle must
// receive.
struct ValuesCase {
  const char* name;
  json products_values;
  json bundle_values;
};

class BundleValuesTest : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(BundleValuesTest, ProductsValuesOverCatalogueValues) {
  RecordingServices recording;
  Bundle step = parsed(k_three_bundles, recording.services());
  // Only Two is selected, so exactly one deployment is recorded and its values can be compared
  // directly.
  InstallContext ctx = context_with(config_listing({bundle_uuid('2')}, GetParam().products_values));
  ASSERT_TRUE(step.execute(ctx, {}));
  ASSERT_EQ(recording.deployed.size(), 1u);
  EXPECT_EQ(recording.deployed[0].second, GetParam().bundle_values);
}

// Traced: products {a: {b: 1}} over catalogue {a: {c: 2}, d: 3} keeps both nested keys and adds a
// null global key. A list in place of a mapping replaces the catalogue values outright. Null
// products values leave the deployed values null, with no catalogue merge.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleValuesTest,
    ::testing::Values(ValuesCase{"absent", nullptr, nullptr},
                      ValuesCase{"empty_mapping", json::object(),
                                 json::parse(R"({"a": {"c": 2}, "d": 3, "global": null})")},
                      ValuesCase{"deep_merge", json::parse(R"({"a": {"b": 1}})"),
                                 json::parse(R"({"a": {"b": 1, "c": 2}, "d": 3, "global": null})")},
                      ValuesCase{"list_replaces", json::parse("[1]"), json::parse("[1]")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Registries: built-in ids only; a built-in value provider that a chart names and the map lacks
// is registered without mapping, one the map has keeps the map's configuration.
TEST(BundleInstallStepTest, RegistriesFromTheRenderedCatalogue) {
  // One chart names three value providers: installed-modules and platform-core are absent from the
  // catalogue's value-providers map, while cluster-issuer is present with a mapping.
  const std::string charts =
      "      - {name: c, version: '1', uri: 'oci://r.example/c', value-providers: "
      "[installed-modules, cluster-issuer, platform-core]}\n";
  // Also declares a custom secret provider and an 'other' value provider, neither of which the
  // checks below find registered, and a secret name written as a template over values.n.
  const std::string text =
      catalogue_text(bundle_item('1', "One", "", charts),
                     "secret-providers:\n"
                     "  harbor-pull-secret: {secret: {name: '[[ values.n ]]', namespace: n, type: "
                     "dockerconfigjson}}\n"
                     "  custom: {secret: {name: x, namespace: n, type: opaque}}\n"
                     "value-providers:\n  cluster-issuer: {mapping: {a: data.b}}\n  other: {}\n"
                     "values: {n: rendered}\n");
  RecordingServices recording;
  Bundle step = parsed(text, recording.services());
  // Id 9 is not in the catalogue, so nothing is deployed, yet the registries are still built and
  // stored in the context.
  InstallContext ctx = context_with(config_listing({bundle_uuid('9')}));
  auto observer = std::make_shared<RecordingObserver>();
  ctx.progress = observer;
  ASSERT_TRUE(step.execute(ctx, {}));
  EXPECT_TRUE(observer->events.empty());  // nothing selected
  // Only harbor-pull-secret is registered; 'custom' is dropped.
  ASSERT_EQ(ctx.secret_providers.size(), 1u);
  const auto& secret =
      dynamic_cast<const RecordedSecretProvider&>(*ctx.secret_providers.at("harbor-pull-secret"));
  // The name was rendered from '[[ values.n ]]' with values {n: rendered} before the provider was
  // made.
  EXPECT_EQ(secret.config.secret.name, "rendered");
  std::vector<std::string> value_ids;
  for (const auto& [id, provider] : ctx.value_providers) value_ids.push_back(id);
  // Expected in alphabetical id order; 'other' is missing although the map declares it.
  EXPECT_EQ(value_ids,
            (std::vector<std::string>{"cluster-issuer", "installed-modules", "platform-core"}));
  const auto mapping_of = [&](const std::string& id) {
    return dynamic_cast<const RecordedValueProvider&>(*ctx.value_providers.at(id)).config.mapping;
  };
  EXPECT_EQ(mapping_of("cluster-issuer"), (catalogue::TextMap{{"a", "data.b"}}));
  // installed-modules came only from the chart, so its configuration carries no mapping.
  EXPECT_EQ(mapping_of("installed-modules"), std::nullopt);
}

// The three blocks share one RecordingServices, so the final check covers all three runs.
TEST(BundleInstallStepTest, FailuresBeforeAndAfterTheRegistries) {
  RecordingServices recording;
  const std::string providers =
      "secret-providers:\n  harbor-pull-secret: {secret: {name: s, namespace: n, type: tls}}\n";
  {  // No products section: nothing is written.
    Bundle step = parsed(k_three_bundles, recording.services());
    // A default Config has no products section, and execute fails before storing anything.
    InstallContext ctx = context_with(config::Config{});
    auto ran = step.execute(ctx, {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "No BundleInput in context");
  }
  {  // A rendering failure comes before the registries.
    // values.x refers to values.nope, which is undefined, so rendering the catalogue fails.
    Bundle step = parsed(
        catalogue_text(bundle_item('1', "A"), providers + "values: {x: '[[ values.nope ]]'}\n"),
        recording.services());
    InstallContext ctx = context_with(config_listing({bundle_uuid('1')}));
    auto ran = step.execute(ctx, {});
    ASSERT_FALSE(ran);
    // rfind at position 0 checks that the message starts with the prefix.
    EXPECT_EQ(ran.error().message().rfind("undefined value", 0), 0u) << ran.error().message();
    // Rendering comes before the registries are written, so the declared harbor-pull-secret never
    // reaches the context.
    EXPECT_TRUE(ctx.secret_providers.empty());
  }
  {  // A cycle fails after the registries are stored.
    // Bundle 1 lists itself as a dependency, a cycle of length one.
    Bundle step = parsed(
        catalogue_text(
            bundle_item('1', "A", "    dependencies: [00000000-0000-0000-0000-000000000001]\n"),
            providers),
        recording.services());
    InstallContext ctx = context_with(config_listing({bundle_uuid('1')}));
    auto ran = step.execute(ctx, {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(),
              "circular bundle dependency involving 00000000-0000-0000-0000-000000000001");
    // Dependency resolution runs after the registries are stored, so the secret provider stays
    // despite the failure.
    EXPECT_EQ(ctx.secret_providers.size(), 1u);
  }
  EXPECT_TRUE(recording.deployed.empty());
}

// Without a stand-in the deployment is not available.
TEST(BundleInstallStepTest, DefaultDeploymentIsNotAvailable) {
  // No services argument, so default_bundle_services() supplies the deployment that returns the
  // error checked below.
  Bundle step = parsed(k_three_bundles);
  InstallContext ctx = context_with(config_listing({bundle_uuid('1')}));
  auto ran = step.execute(ctx, {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "bundle deployment is not available in this build");
}

TEST(BundleExecutorTest, EnabledNeedsBundlesAndAListedId) {
  // One catalogue holds only a system bundle; the other has an empty bundle list.
  const Bundle step = parsed(catalogue_text(bundle_item('1', "S", "    system: true\n")));
  const Bundle empty = parsed("bundles:\n");
  InstallContext none = context_with(config::Config{});
  // Marking the system bundle installed does not enable the step while the products section is
  // missing.
  none.state.installed_modules = {bundle_uuid('1')};
  const InstallContext listed_none = context_with(config_listing({}));
  const InstallContext listed = context_with(config_listing({bundle_uuid('7')}));
  EXPECT_FALSE(step.enabled(none));
  EXPECT_FALSE(step.enabled(listed_none));
  // Id 7 is not in the catalogue, yet the step is enabled: a non-empty list and a non-empty
  // catalogue suffice.
  EXPECT_TRUE(step.enabled(listed));
  EXPECT_FALSE(empty.enabled(listed));
}

// The plan lists the selection in order with its estimates; the duration sums every top-level
// bundle, selected or not; a cycle empties the plan.
TEST(BundleExecutorTest, PlanAndEstimate) {
  const std::string chart = "      - {name: c, version: '1', uri: 'oci://r.example/c'}\n";
  // Sys is a system bundle with forecast 100, Dep has one chart and no forecast, and Top depends
  // on Dep and holds Kid as a child.
  const Bundle step = parsed(catalogue_text(
      bundle_item('1', "Sys", "    system: true\n    forecast: 100\n") +
      bundle_item('2', "Dep", "", chart) +
      bundle_item('3', "Top",
                  "    dependencies: [00000000-0000-0000-0000-000000000002]\n    children:\n" +
                      std::string("    - {id: 00000000-0000-0000-0000-000000000004, name: Kid, "
                                  "version: '1', namespace: n, description: d}\n"))));
  // Selecting only Kid pulls in its parent Top, Top's dependency Dep and the system bundle Sys.
  const InstallContext ctx = context_with(config_listing({bundle_uuid('4')}));
  // Rows are step id, name and estimate. Dependencies come before the bundles needing them, and
  // Dep's estimate (240) differs from the chartless bundles' 60.
  EXPECT_EQ(step.plan(ctx), (std::vector<PlannedStep>{
                                {"00000000-0000-0000-0000-000000000001", "Installing Sys", 100},
                                {"00000000-0000-0000-0000-000000000002", "Installing Dep", 240},
                                {"00000000-0000-0000-0000-000000000003", "Installing Top", 60},
                                {"00000000-0000-0000-0000-000000000004", "Installing Kid", 60}}));
  // Kid's 60 is not counted because Kid is a child, not a top-level bundle: 100 + 240 + 60 = 400.
  EXPECT_EQ(step.estimated_duration(ctx), 100u + 240u + 60u);

  const Bundle cyclic = parsed(catalogue_text(
      bundle_item('1', "A", "    dependencies: [00000000-0000-0000-0000-000000000001]\n")));
  // On a cycle, plan returns an empty list rather than an error.
  EXPECT_TRUE(cyclic.plan(ctx).empty());
  // Required tools, in order: helm, then kubectl.
  EXPECT_EQ(step.dependencies().size(), 2u);
  EXPECT_EQ(step.dependencies()[0].name, "helm");
  EXPECT_EQ(step.dependencies()[1].name, "kubectl");
  EXPECT_TRUE(step.reports_own_progress());
}

// Two bundles of the largest forecast: the sum saturates instead of wrapping.
TEST(BundleExecutorTest, EstimatedDurationSaturates) {
  // The largest u64 value; adding two of them would wrap to max - 1 without saturation.
  const std::string forecast = "    forecast: 18446744073709551615\n";
  const Bundle step =
      parsed(catalogue_text(bundle_item('1', "A", forecast) + bundle_item('2', "B", forecast)));
  EXPECT_EQ(step.estimated_duration(context_with(config::Config{})),
            std::numeric_limits<std::uint64_t>::max());
}

// The probe is bound to the state directory's known-hosts file.
TEST(BundleExecutorTest, ProbeUsesTheKnownHostsFile) {
  std::filesystem::path seen;
  BundleServices services = default_bundle_services();
  // Records the path the step hands to the probe factory, and returns a probe that always passes.
  services.http01_probe = [&](const std::filesystem::path& known_hosts) {
    seen = known_hosts;
    return config::Http01Probe([](std::string_view, auto, const auto&) { return ok(); });
  };
  const Bundle step = parsed("bundles:\n", services);
  // With state directory /srv/state, the probe is expected to get that directory joined with
  // known_hosts.
  const InstallContext ctx = InstallContext(config::Config{}, StateDir(std::string("/srv/state")));
  (void)step.validate(ctx);
  EXPECT_EQ(seen, std::filesystem::path("/srv/state/known_hosts"));
}

}  // namespace
}  // namespace tessaly
