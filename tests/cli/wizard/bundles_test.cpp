// The Bundles section and the wizard's main flow through a real pseudo-terminal, over a
// catalogue file that each case writes (the section reads it again on every visit): which
// bundles are listed, the ids chosen names give, the errors, and the main menu's growth.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/wizard/section_driver.h"
#include "commons/config/overrides.h"
#include "testing/temp_tree.h"

namespace tessaly::cli::wizard {
namespace {

using test::k_enter;
using test::Step;

// The catalogue file of this process (given as with --bundle, which can be set once).
const std::filesystem::path& catalogue_path() {
  // Both statics are built once per process, so the override is set once even though every test
  // calls this. The directory lives until exit, and each test rewrites the same file.
  static const testing::TempTree dir("tessaly-wizard-bundles");
  static const std::filesystem::path path = [] {
    const auto file = dir.path() / "bundles.yaml";
    config::bundle_path_override().set(file);
    return file;
  }();
  return path;
}

// Builds one flow-style YAML list entry. The id is a single character completing the UUID, and
// extra is spliced in before the closing brace; for example bundle('2', "Monitoring") yields an
// entry with id …0002 and name Monitoring.
std::string bundle(char id, std::string_view name, std::string_view extra = "") {
  return fmt::format(
      "- {{id: 00000000-0000-0000-0000-00000000000{}, name: {}, version: '1', namespace: n, "
      "description: d{}}}\n",
      id, name, extra);
}

// A system Core, a nested child, two bundles named Monitoring and a second Core.
const std::string k_catalogue =
    "bundles:\n" + bundle('1', "Core", ", system: true") + bundle('2', "Monitoring") +
    bundle('3', "Logging",
           ", children: [{id: 00000000-0000-0000-0000-000000000004, name: Nested, version: '1', "
           "namespace: n, description: d}]") +
    bundle('5', "Monitoring") + bundle('6', "Core");

const std::string k_bundles_prompt =
    "? Select bundles to install (space to toggle, enter to confirm)";

// Parses the same UUID that bundle() writes for that character, so id('3') is Logging's id. The
// dereference relies on the parse succeeding.
Uuid id(char last) {
  return *Uuid::parse(std::string("00000000-0000-0000-0000-00000000000") + last);
}

// Renders the error chain, or the chosen ids in order followed by the values' JSON, so a mismatch
// shows as a readable string difference.
std::string bundles_shown(const Result<void>& ran, const config::Config& config) {
  if (!ran) return "error: " + ran.error().chain();
  if (!config.products) return "no products";
  std::string text;
  for (const Uuid& chosen : config.products->bundles_to_install) text += chosen.to_string() + " ";
  return text + config.products->values.dump();
}

config::Config with_products(std::vector<Uuid> ids, config::JsonValue values) {
  config::Config config;
  config.products = config::BundleInput{std::move(ids), std::move(values)};
  return config;
}

TEST(BundlesWizard, ListsByNameAndMapsNamesToTheFirstBundle) {
  // The menu lists top-level bundles that are not system bundles, in catalogue order; the system
  // Core and the nested child are absent.
  const std::string all_off =
      k_bundles_prompt + "\n❯ ◯ Monitoring\n  ◯ Logging\n  ◯ Monitoring\n  ◯ Core";
  struct BundleCase {
    std::string name;
    std::string catalogue;
    config::Config start;
    std::vector<Step> steps;
    config::Config expected;
  };
  // Case one: space chooses the first Monitoring, jj and space the second, j and space Core. Both
  // Monitorings give id 2, and Core gives the system Core's id 1, because a name maps to its first
  // bundle. Case two starts with ids 3 and 5 but shows all off; j and space pick Logging alone,
  // and {"k":1} survives.
  const std::vector<BundleCase> cases = {
      {"duplicates give the first id; a name shared with a system bundle gives its id",
       k_catalogue,
       {},
       {{all_off, "\x1bq\x04 jj j "},  // Esc, q and Ctrl-D do nothing
        {k_bundles_prompt + "\n  ◉ Monitoring\n  ◯ Logging\n  ◉ Monitoring\n❯ ◉ Core", k_enter}},
       with_products({id('2'), id('2'), id('1')}, nullptr)},
      {"a second visit starts with nothing chosen and keeps the values",
       k_catalogue,
       with_products({id('3'), id('5')}, {{"k", 1}}),
       {{all_off, "j \r"}},
       with_products({id('3')}, {{"k", 1}})},
      {"nothing chosen", k_catalogue, {}, {{all_off, k_enter}}, with_products({}, nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The section rereads the catalogue on every visit, so each case's file is written before its
    // run.
    std::ofstream(catalogue_path()) << c.catalogue;
    test::SectionDriver driver;
    config::Config config = c.start;
    const auto ran =
        driver.run([&](WizardIo& io) { return configure_bundles(io, config); }, c.steps);
    // Both sides go through bundles_shown, so they are compared as the same kind of text.
    EXPECT_EQ(bundles_shown(ran, config), bundles_shown(ok(), c.expected));
  }
}

TEST(BundlesWizard, CatalogueErrorsEndTheWizardBeforeAnythingIsDrawn) {
  struct CatalogueCase {
    std::string catalogue;  // none: no file
    std::string error;
  };
  // A catalogue whose only bundle is a system one leaves nothing to list, just like an empty list.
  // Broken YAML and a missing file fail to load, and the missing-file message names the path and
  // its --bundle origin.
  const std::vector<CatalogueCase> cases = {
      {"bundles:\n" + bundle('1', "Core", ", system: true"), "Cannot choose from an empty list"},
      {"bundles: []\n", "Cannot choose from an empty list"},
      {"bundles: {", "Failed to load bundle file: "},
      {"", "Failed to load bundle file: No such file or directory: '" + catalogue_path().native() +
               "' (from --bundle)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catalogue);
    // The file is removed first, so the empty-text case really has no file.
    std::filesystem::remove(catalogue_path());
    if (!c.catalogue.empty()) std::ofstream(catalogue_path()) << c.catalogue;
    test::SectionDriver driver;
    // The whole wizard, which opens with the Bundles section.
    const auto ran =
        driver.run([](WizardIo& io) { return run_configuration_wizard(io, std::nullopt); }, {});
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().message().starts_with(c.error)) << ran.error().message();
    // The error must come before the terminal receives any output.
    EXPECT_EQ(driver.pty().output(), "");
  }
}

// The menu offers the sections up to the one after the section that ran last, the cursor on
// that one; going back shortens it again, and Finish returns the configuration unchecked.
TEST(WizardMainFlow, TheMenuGrowsWithTheSections) {
  std::ofstream(catalogue_path()) << k_catalogue;
  const auto main_menu = [](std::vector<std::string> items) {
    // The cursor sits on the last item, which is the section after the one that ran last.
    return test::menu("Configure installation", items, items.size() - 1);
  };
  const std::string cancel_platform_core = "? Platform Core options\n❯ Configure\n  Cancel";
  const std::string modes =
      "❯ Deploy to an existing Kubernetes cluster\n  Install Kubernetes on existing VMs\n  "
      "Provision VMs via cloud and install Kubernetes";
  test::SectionDriver driver;
  // The Bundles section first picks Monitoring, then on its second visit Logging alone.
  // Infrastructure runs twice, each time taking manual cluster entry (k_up wraps to the last
  // choice) and a token, first t1 and then t2. After the second Infrastructure run the menu drops
  // Finish until Settings runs again, and "kk" moves up from Finish to Infrastructure.
  const auto result = driver.run(
      [](WizardIo& io) { return run_configuration_wizard(io, std::nullopt); },
      {
          {k_bundles_prompt + "\n❯ ◯ Monitoring\n  ◯ Logging\n  ◯ Monitoring\n  ◯ Core", " \r"},
          {main_menu({"Bundles", "Infrastructure"}), "\x1bq\x04k\r"},
          // A second visit: nothing is chosen yet.
          {k_bundles_prompt + "\n❯ ◯ Monitoring\n  ◯ Logging\n  ◯ Monitoring\n  ◯ Core", "j \r"},
          {main_menu({"Bundles", "Infrastructure"}), k_enter},
          {modes, k_enter},
          {"❯ Use default kubeconfig\n  Enter custom kubeconfig path\n  Enter cluster information "
           "manually",
           test::k_up + k_enter},
          {"? Kubernetes API server URL [https://kubernetes.default.svc]", k_enter},
          {"❯ Service Account Token\n  Client Certificate", k_enter},
          {"? Service account token", "t1\r"},
          {main_menu({"Bundles", "Infrastructure", "Settings"}), k_enter},
          {"  Global: (none)\n  Back", test::k_up + k_enter},
          {cancel_platform_core, "j\r"},
          {main_menu({"Bundles", "Infrastructure", "Settings", "Finish"}), "kk\r"},
          {modes, k_enter},
          {"  Enter custom kubeconfig path\n❯ Enter cluster information manually", k_enter},
          {"? Kubernetes API server URL [https://kubernetes.default.svc]", k_enter},
          {"❯ Service Account Token\n  Client Certificate", k_enter},
          {"? Service account token", "t2\r"},
          // Infrastructure again: Finish waits for Settings.
          {main_menu({"Bundles", "Infrastructure", "Settings"}), k_enter},
          {"  Kubeconfig:  (https://kubernetes.default.svc)\n  Global: (none)\n  Back",
           test::k_up + k_enter},
          {cancel_platform_core, "j\r"},
          {main_menu({"Bundles", "Infrastructure", "Settings", "Finish"}), k_enter},
      });
  ASSERT_TRUE(result) << result.error().chain();
  config::Config expected;
  expected.install_steps = config::default_install_steps();
  // Only the last visit of each section counts: Logging (id 3) replaces Monitoring and token t2
  // replaces t1.
  expected.products = config::BundleInput{{id('3')}, nullptr};
  expected.settings.kube_config =
      config::KubernetesCluster{"",
                                "https://kubernetes.default.svc",
                                {config::KubernetesAuthMethod::ServiceAccountToken{
                                    "https://kubernetes.default.svc", SecretString("t2")}}};
  // == is used for the check, while bundles_shown only renders the result when it fails.
  EXPECT_TRUE(*result == expected) << bundles_shown(ok(), *result);
}

}  // namespace
}  // namespace tessaly::cli::wizard
