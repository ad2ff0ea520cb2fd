/*
 * Exercises validate_bundle_step, which takes a parsed catalogue, a Config and an HTTP-01 probe.
 * It returns no value when it finds nothing, or the list of ConfigErrors in check order. The tests
 * set the harbor host through a scoped environment variable and build catalogues with the
 * fixture's helpers. They then compare whole error lists, their codes or single errors. A probe
 * that always succeeds is passed throughout, so no error comes from reaching hosts.
 */
#include "commons/executors/tasks/product/bundle/validate.h"

#include <gtest/gtest.h>

#include "commons/config/test_support.h"
#include "commons/executors/tasks/product/bundle/step_fixture.h"

namespace tessaly {
namespace {

using namespace bundle_testing;
using config::ConfigError;

// No value yields an empty list, the same as an empty error list.
std::vector<std::string> codes(const std::optional<std::vector<ConfigError>>& errors) {
  std::vector<std::string> out;
  if (errors) {
    for (const auto& error : *errors) out.emplace_back(error.code());
  }
  return out;
}

// Accepts every host, so each expected error below comes from the catalogue or the config alone.
const config::Http01Probe k_passing_probe = [](std::string_view, auto, const auto&) {
  return ok();
};

// A chart naming the given secret providers and value-provider items.
std::string chart_item(const std::string& name, const std::string& secrets,
                       const std::string& values) {
  // secrets and values are spliced in raw, so callers pass YAML flow lists, which may hold empty
  // strings or item mappings.
  return "      - name: " + name + "\n        version: '1'\n        uri: oci://r.example/" + name +
         "\n        secret-providers: " + secrets + "\n        value-providers: " + values + "\n";
}

// Every check fails once, in the order of the checks whatever the order of the file.
TEST(ValidateBundleStepTest, TenChecksInOrder) {
  // A blank host; the expected list opens with missed_harbor_config.
  const config::testing::ScopedEnv no_registry("INSTALLER_HARBOR_HOST", " ");
  // The text lists value-providers before secret-providers, yet secret-provider errors come first.
  // The chart names an empty secret provider, an unknown value provider 'nope', and platform-core
  // with an empty transform.
  const std::string text = catalogue_text(
      bundle_item('1', "Core", "",
                  chart_item("a", "[harbor-pull-secret, '']",
                             "[nope, {id: platform-core, transform: {}}]")),
      "value-providers:\n  cluster-issuer: {mapping: {t: installedModules}}\n"
      "secret-providers:\n  platform-core-smtp:\n    secret: {name: s, namespace: n, type: opaque,"
      " mapping: {k: '1 +'}}\n");
  const Bundle catalogue = parsed(text);
  config::Config config;
  // Id 9 is not in the catalogue, which gives unknown_bundle.
  config.products = config::BundleInput{{bundle_uuid('9')}, nullptr};
  config.settings.global = config::GlobalApplicationValues{""};
  config.platform_core =
      config::PlatformCoreApplicationValues{std::nullopt, config::AdminUserValues{"", "", "", ""}};
  config.cert_manager = config::CertManagerInput{config::CertManagerInput::Dns01{}};

  const auto errors = validate_bundle_step(catalogue, config, k_passing_probe);
  EXPECT_EQ(codes(errors),
            (std::vector<std::string>{
                "missed_harbor_config", "unknown_bundle", "hostname_is_required",
                "invalid_configuration", "invalid_configuration", "missed_secret_provider_config",
                "unknown_secret_provider", "invalid_provider_transform", "unknown_value_provider",
                "invalid_provider_transform", "invalid_provider_transform"}));
  ASSERT_EQ(errors->size(), 11u);
  // The chart's empty secret provider name is reported as unknown, with the empty text as its id.
  EXPECT_EQ((*errors)[6], ConfigError(ConfigError::UnknownSecretProvider{""}));
  const auto& secret_mapping =
      std::get<ConfigError::InvalidProviderTransform>((*errors)[7].value());
  EXPECT_EQ(secret_mapping.scope, "secret-provider.platform-core-smtp");
  EXPECT_EQ(secret_mapping.target, "k");
  EXPECT_EQ(secret_mapping.message.rfind("invalid CEL: ", 0), 0u);
  // cluster-issuer's transform uses installedModules bare; only data is in scope, so the message
  // points to the data. prefix.
  EXPECT_EQ((*errors)[9], ConfigError(ConfigError::InvalidProviderTransform{
                              "value-provider.cluster-issuer", "t",
                              "references undeclared variable 'installedModules' — only `data` is "
                              "available (did you forget the `data.` prefix?)"}));
  // The platform-core item's empty transform belongs to no key, so its target is nullopt.
  EXPECT_EQ((*errors)[10],
            ConfigError(ConfigError::InvalidProviderTransform{
                "chart.a.value-provider", std::nullopt, "must not be an empty map"}));
}

// Every bundle namespace, chart and operator value that helm or kubectl would not take as that
// value is a configuration error naming the chart (or operator, bundle) and the value; texts
// with template tags wait for the deployment, which sees them rendered.
TEST(ValidateBundleStepTest, CatalogueValuesHelmAndKubectlWouldMisreadAreRefused) {
  // A real host, so these cases meet no harbor error.
  const config::testing::ScopedEnv registry("INSTALLER_HARBOR_HOST", "registry.example");
  const auto chart = [](const std::string& name, const std::string& extra) {
    return "      - name: '" + name + "'\n        version: '1'\n        uri: oci://r.example/c\n" +
           extra;
  };
  struct Case {
    std::string what;
    std::string bundles;
    std::vector<ConfigError> expected;
  };
  const auto value = [](std::string scope, std::string field, std::string text) {
    return ConfigError(
        ConfigError::InvalidCatalogueValue{std::move(scope), std::move(field), std::move(text)});
  };
  // A leading '-' reads as an option and is refused; 54 characters are refused while 53 pass;
  // upper case and underscores are refused in namespaces; texts with template tags are not
  // checked.
  const std::vector<Case> cases = {
      {"a chart named like an option",
       bundle_item('1', "A", "", chart("--post-renderer=/bin/true", "")),
       {value("chart.--post-renderer=/bin/true", "release name", "--post-renderer=/bin/true")}},
      {"a release name of 54 characters",
       bundle_item('1', "A", "", chart(std::string(54, 'a'), "")),
       {value("chart." + std::string(54, 'a'), "release name", std::string(54, 'a'))}},
      {"a namespace in upper case, a version and a timeout like options",
       bundle_item('1', "A", "",
                   chart("web", "        namespace: Apps\n        timeout: '-1s'\n") +
                       "      - name: api\n        version: --devel\n        local: -C\n"),
       {value("chart.web", "namespace", "Apps"), value("chart.web", "timeout", "-1s"),
        value("chart.api", "version", "--devel"), value("chart.api", "chart path", "-C")}},
      {"a bundle namespace and a nested bundle's operator",
       "  - id: 00000000-0000-0000-0000-000000000001\n    name: A\n    version: 1.0.0\n"
       "    namespace: a_b\n    description: d\n    children:\n" +
           std::string("      - id: 00000000-0000-0000-0000-000000000002\n        name: B\n"
                       "        version: 1.0.0\n        namespace: b\n        description: d\n"
                       "        operators:\n          - name: op\n            version: '1'\n"
                       "            namespace: '-n'\n            kubectl_yaml_path: --f\n"),
       {value("bundle.A", "namespace", "a_b"), value("operator.op", "namespace", "-n"),
        value("operator.op", "manifest path", "--f")}},
      {"template texts are left to the deployment",
       bundle_item('1', "A", "", chart("web-[[ values.x ]]", "        namespace: '[% x %]'\n")),
       {}},
      {"ordinary values pass",
       bundle_item('1', "A", "",
                   chart(std::string(53, 'a'),
                         "        namespace: cert-manager\n"
                         "        timeout: 10m\n")),
       {}},
  };
  for (const auto& c : cases) {
    // An empty Config has no products section, so only the value checks report; no value counts as
    // an empty list.
    const auto errors =
        validate_bundle_step(parsed(catalogue_text(c.bundles)), config::Config{}, k_passing_probe);
    EXPECT_EQ(errors.value_or(std::vector<ConfigError>{}), c.expected) << c.what;
  }
}

// An absent listed means no products section at all; an absent expected means validation reports
// nothing.
struct BundleCheckCase {
  const char* name;
  std::string bundles;
  std::string rest;
  std::optional<std::vector<Uuid>> listed;  // products.bundles_to_install
  std::optional<std::vector<ConfigError>> expected;
};

class BundleChecksTest : public ::testing::TestWithParam<BundleCheckCase> {};

TEST_P(BundleChecksTest, Errors) {
  const BundleCheckCase& c = GetParam();
  const config::testing::ScopedEnv registry("INSTALLER_HARBOR_HOST", "registry.example");
  config::Config config;
  if (c.listed) config.products = config::BundleInput{*c.listed, nullptr};
  EXPECT_EQ(
      validate_bundle_step(parsed(catalogue_text(c.bundles, c.rest)), config, k_passing_probe),
      c.expected);
}

// A depends on B and B on A; the expected error names bundle 1.
const std::string k_checks_cycle =
    bundle_item('1', "A", "    dependencies: [00000000-0000-0000-0000-000000000002]\n") +
    bundle_item('2', "B", "    dependencies: [00000000-0000-0000-0000-000000000001]\n");

// cycle_hides_unknown_ids: once a cycle is found, the unlisted id 9 gives no unknown_bundle.
// repeated_unknown_id_twice: each occurrence of 9 is reported, while the known id 1 is not.
// providers_pass: a declared harbor-pull-secret and a transform reading data. produce no errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleChecksTest,
    ::testing::Values(
        BundleCheckCase{"no_products_no_unknown_check", bundle_item('1', "A"), "", std::nullopt,
                        std::nullopt},
        BundleCheckCase{
            "cycle_hides_unknown_ids", k_checks_cycle, "", std::vector<Uuid>{bundle_uuid('9')},
            std::vector<ConfigError>{ConfigError::CircularBundleDependency{bundle_uuid('1')}}},
        BundleCheckCase{"repeated_unknown_id_twice", bundle_item('1', "A"), "",
                        std::vector<Uuid>{bundle_uuid('9'), bundle_uuid('1'), bundle_uuid('9')},
                        std::vector<ConfigError>{ConfigError::UnknownBundle{bundle_uuid('9')},
                                                 ConfigError::UnknownBundle{bundle_uuid('9')}}},
        BundleCheckCase{"providers_pass",
                        bundle_item('1', "A", "",
                                    chart_item("c", "[harbor-pull-secret]",
                                               "[installed-modules, {id: cluster-issuer, "
                                               "transform: {a: data.installedModules}}]")),
                        "secret-providers:\n  harbor-pull-secret:\n    secret: {name: s, "
                        "namespace: n, type: dockerconfigjson}\n",
                        std::vector<Uuid>{bundle_uuid('1')}, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessaly
