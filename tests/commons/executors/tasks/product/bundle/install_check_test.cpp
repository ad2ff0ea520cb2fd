// What the bundle step refuses before the run because its install step would: a catalogue that
// needs the host name, and secret providers of the bundles the run installs whose configuration
// section is missing. Each finding comes with one warn line naming the key to add.

#include "commons/executors/tasks/product/bundle/install_check.h"

#include <gtest/gtest.h>

#include "commons/config/test_support.h"
#include "commons/executors/tasks/product/bundle/step_fixture.h"
#include "testing/log_capture.h"

namespace tessaly {
namespace {

using namespace bundle_testing;

// Emits one chart entry indented to sit under a bundle item's chart list. extra is appended
// verbatim, for a values line or a secret-providers line.
std::string chart(const std::string& name, const std::string& extra) {
  return "      - name: " + name + "\n        version: '1'\n        uri: oci://r.example/" + name +
         "\n" + extra;
}

// Lists a single secret provider id for a chart, at the chart's field indentation.
std::string providers(const std::string& id) { return "        secret-providers: [" + id + "]\n"; }

// Core (system) needs the host name; Certs, Dns and Mail each use one secret provider; Portal
// depends on Mail; Other uses the SMTP provider but is never selected.
const std::string k_catalogue = catalogue_text(
    bundle_item('1', "Core", "    system: true\n",
                chart("web", "        values: {host: '[[ values.global.hostname ]]'}\n")) +
        bundle_item('2', "Certs", "", chart("issuer", providers("cluster-issuer-manual-tls"))) +
        bundle_item('3', "Dns", "", chart("dns", providers("cluster-issuer-dns01"))) +
        bundle_item('4', "Mail", "", chart("mail", providers("platform-core-smtp"))) +
        bundle_item('5', "Portal", "    dependencies: [00000000-0000-0000-0000-000000000004]\n",
                    chart("portal", "")) +
        bundle_item('6', "Other", "", chart("other", providers("platform-core-smtp"))),
    "values:\n  global: {hostname: ''}\nsecret-providers:\n"
    "  cluster-issuer-manual-tls: {secret: {name: t, namespace: n, type: tls}}\n"
    "  cluster-issuer-dns01: {secret: {name: d, namespace: n, type: opaque}}\n"
    "  platform-core-smtp: {secret: {name: s, namespace: n, type: opaque}}\n");

// These are the exact warn lines expected, one per finding. Each names the missing configuration
// key.
const std::string k_add_hostname =
    "WARN The bundle catalogue needs the platform's host name: add `settings.global.hostname` to "
    "the configuration";
const std::string k_add_cert_manager =
    "WARN Chart 'issuer' of bundle 'Certs' uses the secret provider 'cluster-issuer-manual-tls', "
    "which needs `cert_manager`: add `cert_manager` to the configuration";
const std::string k_add_cert_manager_dns =
    "WARN Chart 'dns' of bundle 'Dns' uses the secret provider 'cluster-issuer-dns01', which "
    "needs `cert_manager`: add `cert_manager` to the configuration";
const std::string k_add_smtp =
    "WARN Chart 'mail' of bundle 'Mail' uses the secret provider 'platform-core-smtp', which "
    "needs `platform_core.smtpClient`: add `platform_core.smtpClient` to the configuration";

// Each field defaults to a setting under which the check passes, so a row only states what it
// removes. codes and warnings are expected in order.
struct Row {
  std::string name;
  std::optional<std::string> hostname = "platform.example.org";
  bool cert_manager = true;
  bool smtp = true;
  std::vector<char> listed = {};     // products.bundles_to_install
  std::vector<char> installed = {};  // installed by earlier runs
  bool completed = false;            // "bundle" recorded as completed
  std::vector<std::string> codes = {};
  std::vector<std::string> warnings = {};
};

// platform_core is always present, and only smtp_client depends on the row. The products section
// exists only when bundles are listed, so an empty list means no products section at all.
config::Config config_of(const Row& row) {
  config::Config config;
  if (row.hostname) config.settings.global = config::GlobalApplicationValues{*row.hostname};
  if (row.cert_manager) {
    config::CertManagerInput::Dns01 dns01;
    dns01.credentials = {{"token", "t"}};
    config.cert_manager = config::CertManagerInput{dns01};
  }
  config.platform_core = config::PlatformCoreApplicationValues{};
  if (row.smtp) config.platform_core->smtp_client = config::SmtpClientValues{};
  if (!row.listed.empty()) {
    config.products = config::BundleInput{{}, nullptr};
    for (const char id : row.listed) config.products->bundles_to_install.push_back(bundle_uuid(id));
  }
  return config;
}

TEST(BundleInstallCheck, RefusesWhatTheInstallStepWouldRefuse) {
  // Both cert charts missing cert_manager yield one error, which names the Certs bundle even when
  // '3' is listed first. Portal pulls Mail in through its dependency, and a bundle installed
  // earlier still counts. A completed step or no products means no findings. When all three keys
  // are missing, the findings come as host name, then cert_manager, then SMTP. The unselected
  // Other bundle never triggers the SMTP warning.
  const std::vector<Row> rows = {
      {.name = "complete", .listed = {'2', '3', '4'}},
      {.name = "no host name",
       .hostname = std::nullopt,
       .listed = {'2'},
       .codes = {"hostname_is_required"},
       .warnings = {k_add_hostname}},
      {.name = "no cert_manager, manual TLS chart",
       .cert_manager = false,
       .listed = {'2'},
       .codes = {"invalid_configuration"},
       .warnings = {k_add_cert_manager}},
      {.name = "no cert_manager, DNS-01 chart",
       .cert_manager = false,
       .listed = {'3'},
       .codes = {"invalid_configuration"},
       .warnings = {k_add_cert_manager_dns}},
      {.name = "no cert_manager, both charts: one error",
       .cert_manager = false,
       .listed = {'3', '2'},
       .codes = {"invalid_configuration"},
       .warnings = {k_add_cert_manager}},
      {.name = "no smtpClient, SMTP chart",
       .smtp = false,
       .listed = {'4'},
       .codes = {"invalid_configuration"},
       .warnings = {k_add_smtp}},
      {.name = "no smtpClient, SMTP chart not selected", .smtp = false, .listed = {'2'}},
      {.name = "no smtpClient, SMTP chart a prerequisite",
       .smtp = false,
       .listed = {'5'},
       .codes = {"invalid_configuration"},
       .warnings = {k_add_smtp}},
      {.name = "no smtpClient, SMTP chart installed earlier",
       .smtp = false,
       .listed = {'2'},
       .installed = {'4'},
       .codes = {"invalid_configuration"},
       .warnings = {k_add_smtp}},
      {.name = "host name, cert_manager and smtpClient all missing",
       .hostname = std::nullopt,
       .cert_manager = false,
       .smtp = false,
       .listed = {'2', '4'},
       .codes = {"hostname_is_required", "invalid_configuration", "invalid_configuration"},
       .warnings = {k_add_hostname, k_add_cert_manager, k_add_smtp}},
      {.name = "step completed earlier: not run",
       .hostname = std::nullopt,
       .cert_manager = false,
       .listed = {'2'},
       .completed = true},
      {.name = "no products: step not run", .hostname = std::nullopt, .cert_manager = false},
      {.name = "a host name the host-name check refuses is left to it",
       .hostname = "bad host",
       .listed = {'2'}},
  };
  const Bundle catalogue = parsed(k_catalogue);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InstallContext ctx = context_with(config_of(row));
    // Marks bundles as installed by earlier runs. Their secret providers are still checked, as the
    // "installed earlier" row shows.
    for (const char id : row.installed) ctx.state.installed_modules.insert(bundle_uuid(id));
    // Recording the "bundle" step as completed makes the check report nothing, even with the host
    // name and cert_manager missing.
    if (row.completed) ctx.completed_steps_hashes["bundle"] = "0";
    // A fresh capture per row keeps each row's warn lines apart.
    const test::LogCapture log;
    std::vector<std::string> codes;
    for (const auto& error : install_step_config_errors(catalogue, ctx)) {
      codes.emplace_back(error.code());
    }
    EXPECT_EQ(codes, row.codes);
    EXPECT_EQ(log.lines(), row.warnings);
  }
}

// A catalogue that does not render for another reason is refused with the engine's message.
TEST(BundleInstallCheck, ACatalogueThatDoesNotRenderIsInvalid) {
  // The chart's value refers to values.nope, which the catalogue never defines, so rendering fails
  // whatever host name is given.
  const Bundle catalogue = parsed(catalogue_text(
      bundle_item('1', "Core", "", chart("web", "        values: {a: '[[ values.nope ]]'}\n"))));
  Row row{.name = "", .listed = {'1'}};
  // With and without a host name, only the render failure is reported. A missing host name is not
  // added as a second finding when rendering fails for another reason.
  for (const std::optional<std::string>& hostname :
       {std::optional<std::string>(), std::optional<std::string>("platform.example.org")}) {
    row.hostname = hostname;
    const InstallContext ctx = context_with(config_of(row));
    const test::LogCapture log;
    const auto errors = install_step_config_errors(catalogue, ctx);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code(), "invalid_configuration");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("WARN The bundle catalogue cannot be rendered: "))
        << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("values.nope"), std::string::npos) << log.lines()[0];
  }
}

// Through the step's own check: the ten checks first, then these.
TEST(BundleInstallCheck, FollowsTheTenChecks) {
  // Sets INSTALLER_HARBOR_HOST while `registry` lives, for the step's own checks below.
  const config::testing::ScopedEnv registry("INSTALLER_HARBOR_HOST", "registry.example");
  // '9' names no bundle in the catalogue, which gives unknown_bundle. The empty host name and the
  // missing cert_manager for Certs supply the other two codes.
  Row row{.name = "", .hostname = "", .cert_manager = false, .listed = {'2', '9'}};
  const Bundle catalogue = parsed(k_catalogue);
  const auto errors = catalogue.validate(context_with(config_of(row)));
  std::vector<std::string> codes;
  // validate returns its findings in an optional. Here it must hold a list whose order puts the
  // step's own checks before these install checks.
  for (const auto& error : errors.value()) codes.emplace_back(error.code());
  // The empty host name renders; the host-name check refuses it.
  EXPECT_EQ(codes, (std::vector<std::string>{"unknown_bundle", "hostname_is_required",
                                             "invalid_configuration"}));
}

}  // namespace
}  // namespace tessaly
