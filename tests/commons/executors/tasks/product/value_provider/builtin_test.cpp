/*
 * Tests the built-in value providers made by make_builtin_value_provider. Each test builds a
 * provider by id, runs provide_and_transform against an InstallContext, and compares the JSON it
 * returns with the expected value; outcome turns an error into its chain so failures compare the
 * same way. The cases cover the cluster-issuer shape for each cert-manager type and a CEL mapping
 * applied on top of that output. They also cover the platform-core admin user, the
 * installed-modules list read from a catalogue file, and the ids the factory refuses.
 */
#include "commons/executors/tasks/product/value_provider/builtin.h"

#include <gtest/gtest.h>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/bundle/step_fixture.h"
#include "support/files.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

using bundle_testing::bundle_item;
using bundle_testing::bundle_uuid;
using bundle_testing::catalogue_text;
using config::CertManagerInput;
using nlohmann::json;

// The output, or {"error": chain} for a comparable failure.
json outcome(const Result<json>& answer) {
  // Folding a failure into an object lets one EXPECT_EQ compare success and failure cases alike:
  // an error becomes {"error": "<full chain>"}.
  return answer ? *answer : json{{"error", answer.error().chain()}};
}

// Builds a fresh provider and context on every call, so nothing carries over between assertions;
// the state directory is given an empty path.
json provide(std::string_view id, config::Config config,
             std::optional<catalogue::TextMap> mapping = {},
             const catalogue::CatalogueSources& sources = {}) {
  // The optional mapping is wrapped in ValueProviderConfig; provide_and_transform applies it after
  // the provider has produced its own output.
  auto provider = make_builtin_value_provider(id, catalogue::ValueProviderConfig{mapping}, sources);
  InstallContext ctx(std::move(config), StateDir(std::string()));
  return outcome(provider->provide_and_transform(ctx));
}

// A missing cert_manager section yields JSON null. Manual keeps only its type, http01 adds the
// email, and dns01 nests its provider type and resolver.
TEST(ClusterIssuerValueProvider, ShapesCertManagerByType) {
  CertManagerInput::Dns01 route53;
  route53.provider = config::Dns01Provider::Route53;
  route53.email = "ops@example";
  // These credentials never appear in the expected route53 output, so this case also checks that
  // they stay out of the values.
  route53.credentials = {{"secret", "never-shown"}};
  route53.resolver.route53 = config::Route53Resolver{"eu-west-1", "Z1"};
  // Hetzner sets only its provider, so the expected output shows the defaults: an empty email
  // string and an empty resolver object.
  CertManagerInput::Dns01 hetzner;
  hetzner.provider = config::Dns01Provider::Hetzner;
  CertManagerInput::Dns01 rfc2136;
  rfc2136.provider = config::Dns01Provider::Rfc2136;
  rfc2136.resolver.rfc2136 = config::Rfc2136Resolver{"ns:53", "key", "hmac-sha256"};
  struct Case {
    std::optional<CertManagerInput> section;
    json expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, nullptr},
      {CertManagerInput{CertManagerInput::Manual{"/c", "/k"}},
       {{"certManager", {{"type", "manual"}}}}},
      {CertManagerInput{CertManagerInput::Http01{"a@b.c"}},
       {{"certManager", {{"type", "http01"}, {"email", "a@b.c"}}}}},
      {CertManagerInput{route53},
       {{"certManager",
         {{"type", "dns01"},
          {"email", "ops@example"},
          {"dns01",
           {{"type", "route53"},
            {"resolver", {{"route53", {{"region", "eu-west-1"}, {"hostedZoneID", "Z1"}}}}}}}}}}},
      {CertManagerInput{hetzner},
       {{"certManager",
         {{"type", "dns01"},
          {"email", ""},
          {"dns01", {{"type", "hetzner"}, {"resolver", json::object()}}}}}}},
      {CertManagerInput{rfc2136},
       {{"certManager",
         {{"type", "dns01"},
          {"email", ""},
          {"dns01",
           {{"type", "rfc2136"},
            {"resolver",
             {{"rfc2136",
               {{"nameserver", "ns:53"},
                {"tsigKeyName", "key"},
                {"tsigAlgorithm", "hmac-sha256"}}}}}}}}}}},
  };
  // Each case gets a fresh Config, so a section set by one case cannot leak into the next.
  for (const Case& c : cases) {
    config::Config config;
    config.cert_manager = c.section;
    EXPECT_EQ(provide("cluster-issuer", config), c.expected);
  }
}

// A mapping reshapes the output with the output itself as the base.
TEST(ClusterIssuerValueProvider, MappingUsesTheOutputAsBase) {
  // With no cert_manager the provider's output is null, yet the mapping still builds
  // {"issuer":{"kind":"none"}}, because the CEL literal 'none' evaluates to that string.
  config::Config config;
  EXPECT_EQ(provide("cluster-issuer", config, catalogue::TextMap{{"issuer.kind", "'none'"}}),
            (json{{"issuer", {{"kind", "none"}}}}));
  config.cert_manager = CertManagerInput{CertManagerInput::Http01{"a@b.c"}};
  EXPECT_EQ(provide("cluster-issuer", config,
                    catalogue::TextMap{{"certManager.email", "data.certManager.type + '@x'"}}),
            (json{{"certManager", {{"type", "http01"}, {"email", "http01@x"}}}}));
  // An unknown field fails evaluation. Only the message prefix is checked: rfind at position 0
  // returns 0 exactly when the text starts with it.
  EXPECT_EQ(provide("cluster-issuer", config, catalogue::TextMap{{"x", "data.nope"}})["error"]
                .get<std::string>()
                .rfind("CEL expression 'data.nope' failed to evaluate: ", 0),
            0U);
}

// Three levels: no platform_core section gives null, an empty section gives adminUser null, and a
// filled admin user comes out with camelCase keys.
TEST(PlatformCoreValueProvider, GivesTheAdminUserOrNull) {
  config::Config config;
  EXPECT_EQ(provide("platform-core", config), (json()));
  config.platform_core = config::PlatformCoreApplicationValues{};
  EXPECT_EQ(provide("platform-core", config), (json{{"adminUser", nullptr}}));
  config.platform_core->admin_user = config::AdminUserValues{"admin", "Ada", "Lovelace", "a@b.c"};
  EXPECT_EQ(provide("platform-core", config), (json{{"adminUser",
                                                     {{"username", "admin"},
                                                      {"firstName", "Ada"},
                                                      {"lastName", "Lovelace"},
                                                      {"email", "a@b.c"}}}}));
}

// Without a products section: the system bundle, then the installed one after its dependency; a
// bundle nobody wants stays out. The catalogue is read again on every call.
TEST(InstalledModulesValueProvider, ListsTheRunsBundlesFromTheCatalogueFile) {
  testing::TempTree dir;
  const std::filesystem::path file = dir.path() / "bundle.yaml";
  ASSERT_TRUE(write_file_atomic(
      file,
      catalogue_text(bundle_item('1', "Sys", "    system: true\n") + bundle_item('2', "Dep") +
                     bundle_item('3', "Unwanted") +
                     bundle_item('4', "Installed",
                                 "    dependencies: [00000000-0000-0000-0000-000000000002]\n"))));
  // The catalogue file path goes in the middle field of CatalogueSources; the other two are left
  // empty.
  const catalogue::CatalogueSources sources{std::nullopt, file.string(), ""};
  auto provider = make_builtin_value_provider("installed-modules", {}, sources);
  InstallContext ctx(config::Config{}, StateDir(std::string()));
  // Only bundle 4 is marked installed. The expected list still has 1 (system) and 2 (4's
  // dependency) ahead of it, and 3 is left out.
  ctx.state.installed_modules = {bundle_uuid('4')};
  const auto entry = [](char digit, const char* name) {
    return json{{"id", bundle_uuid(digit).to_string()}, {"name", name}};
  };
  EXPECT_EQ(outcome(provider->provide_and_transform(ctx)),
            (json{{"installedModules",
                   {entry('1', "Sys"), entry('2', "Dep"), entry('4', "Installed")}}}));

  // Rewriting the file under the same provider object shows that the catalogue is read again: the
  // next call sees a bundle that depends on itself and fails with a cycle error naming its uuid.
  ASSERT_TRUE(write_file_atomic(
      file, catalogue_text(bundle_item(
                '1', "Loop", "    dependencies: [00000000-0000-0000-0000-000000000001]\n"))));
  auto cycle = provider->provide_and_transform(ctx);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().message(),
            "circular bundle dependency involving 00000000-0000-0000-0000-000000000001");
}

// Ids must match exactly: different letter case, a longer id and the empty string each give
// nullptr.
TEST(MakeBuiltinValueProvider, KnowsOnlyTheThreeIds) {
  for (std::string_view id : {"Cluster-issuer", "platform-core-smtp", ""}) {
    EXPECT_EQ(make_builtin_value_provider(id, {}, {}), nullptr) << id;
  }
  // Formats the log line for a provider that returned null for a chart, quoting both the provider
  // id and the chart name.
  EXPECT_EQ(null_value_provider_line("cluster-issuer", "web"),
            "Value-provider 'cluster-issuer' returned null for chart 'web' \xE2\x80\x94 nothing "
            "merged");
}

}  // namespace
}  // namespace tessaly
