// The bundle step of the built binary: where the catalogue comes from, its checks, and one bundle
// deployed with the stand-in helm and kubectl against the loopback API server.

#include <signal.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "platform/process/child.h"
#include "support/text.h"
#include "testing/fake_kube_api.h"
#include "testing/recording_proxy.h"
#include "testing/rke2_kubeconfig.h"
#include "testing/stand_in.h"
#include "testing/test_pki.h"

namespace tessaly {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view k_bundle_config =
    "settings:\n  name: demo\n  env: test\ninstall_steps: []\n";

// A catalogue that cannot be read or parsed ends the run before anything starts, naming the file
// and where its name came from; no later source is tried.
TEST_F(E2eTest, UnreadableCatalogueEndsWith63) {
  write(m_cwd / "c.yaml", k_bundle_config);
  write(m_cwd / "good.yaml", "bundles:\n");
  const std::vector<std::string> base{"--ignore-update", "--state-path", state().native(), "-c",
                                      "c.yaml"};
  auto with_bundle = base;
  with_bundle.insert(with_bundle.end(), {"--bundle", "missing.yaml"});
  const auto missing = run(k_installer, with_bundle, {{"INSTALLER_BUNDLE", "good.yaml"}});
  EXPECT_EQ(missing.exit_code, 63) << missing.stderr_text;
  EXPECT_THAT(missing.stderr_text, HasSubstr("Failed to load bundle from file: "));
  EXPECT_THAT(missing.stderr_text, HasSubstr("'missing.yaml' (from --bundle)"));

  const auto empty = run(k_installer, base, {{"INSTALLER_BUNDLE", ""}});
  EXPECT_EQ(empty.exit_code, 63) << empty.stderr_text;
  EXPECT_THAT(empty.stderr_text, HasSubstr("(from INSTALLER_BUNDLE)"));

  write(m_cwd / "broken.yaml", "bundles: [{name: x}]\n");
  const auto broken = run(k_installer, base, {{"INSTALLER_BUNDLE", "broken.yaml"}});
  EXPECT_EQ(broken.exit_code, 63) << broken.stderr_text;
  EXPECT_THAT(broken.stderr_text, HasSubstr("Failed to load bundle from file: "));
  EXPECT_THAT(broken.stderr_text, HasSubstr("missing field `id`"));
  EXPECT_THAT(broken.stderr_text, HasSubstr(": 'broken.yaml' (from INSTALLER_BUNDLE)"));
}

// A listed id the catalogue lacks is a configuration error of the bundle step.
TEST_F(E2eTest, UnknownBundleIsAConfigurationError) {
  constexpr std::string_view k_id = "0b9f5c3e-7d2a-4e61-9a8b-1c2d3e4f5a6b";
  write(m_cwd / "c.yaml",
        fmt::format("settings:\n  name: demo\n  env: test\nproducts:\n  bundles_to_install: [{}]\n",
                    k_id));
  write(m_cwd / "catalogue.yaml",
        "bundles:\n  - {id: 00000000-0000-0000-0000-000000000001, name: A, version: '1', "
        "namespace: n, description: d}\n");
  const auto out =
      run(k_installer, {"--ignore-update", "--state-path", state().native(), "-c", "c.yaml"},
          {{"INSTALLER_BUNDLE", "catalogue.yaml"}});
  EXPECT_EQ(out.exit_code, 64) << out.stderr_text;
  EXPECT_THAT(out.stderr_text, HasSubstr(fmt::format("UnknownBundle({})", k_id)));
}

// With the embedded catalogue, whose system bundle renders the host name into its charts, issues
// certificates and sends mail: a configuration missing what the bundle step's install needs ends
// at validation with exit 64 and a warn line naming the key, before any step; a complete one
// passes validation and runs its steps.
TEST_F(E2eTest, BundleStepNeedsAreCheckedBeforeAnyStep) {
  const testing::TestPki& pki = testing::TestPki::get();
  write(
      m_cwd / "kubeconfig.yaml",
      testing::rke2_kubeconfig("https://127.0.0.1:1", base64_encode(testing::read_pem(pki.ca.cert)),
                               base64_encode(testing::read_pem(pki.client.cert)),
                               base64_encode(testing::read_pem(pki.client.key))));
  const auto bin = m_dir->path() / "bin";
  testing::StandIn::install(bin, "helm")
      .set_scenario(
          {{"rules", {{{"args", {"version", "--short"}}, {"stdout", "v4.0.0+g1234567\n"}}}}});
  testing::StandIn::install(bin, "kubectl")
      .set_scenario({{"rules",
                      {{{"args", {"version", "--client"}},
                        {"stdout", "Client Version: v1.32.0\nKustomize Version: v5.5.0\n"}}}}});
  const std::string hostname = "  global:\n    hostname: platform.e2e.test\n";
  const std::string cert_manager =
      "cert_manager:\n  type: dns01\n  secret_name: s\n  provider: cloudflare\n"
      "  email: ops@e2e.test\n  credentials: {token: t}\n  resolver: {}\n";
  const std::string smtp = "platform_core:\n  smtpClient: {host: smtp.e2e.test}\n";
  const struct {
    std::string name;
    std::string global, cert_manager, platform_core;
    std::string error;  // the configuration error of the run, "" for none
    std::string warning;
  } rows[] = {
      {"no host name", "", cert_manager, smtp, "HostnameIsRequired",
       "The bundle catalogue needs the platform's host name: add `settings.global.hostname` to "
       "the configuration"},
      {"no cert_manager", hostname, "", smtp, "InvalidConfiguration",
       "uses the secret provider 'cluster-issuer-dns01', which needs `cert_manager`: add "
       "`cert_manager` to the configuration"},
      {"no smtpClient", hostname, cert_manager, "", "InvalidConfiguration",
       "uses the secret provider 'platform-core-smtp', which needs `platform_core.smtpClient`: "
       "add `platform_core.smtpClient` to the configuration"},
      {"complete", hostname, cert_manager, smtp, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(m_cwd / "c.yaml",
          fmt::format("settings:\n  name: demo\n  env: test\n  harbor:\n"
                      "    url: registry.e2e.test\n    username: robot\n  kube_config:\n"
                      "    name: default\n    server_url: https://127.0.0.1:1\n"
                      "    auth_method: !KubeconfigFile\n      path: {}\n      context: default\n"
                      "{}install_steps: [vm, k8s, kubeconfig, bundle]\nproducts:\n"
                      "  bundles_to_install: [331241a9-82f1-4ec0-9ee5-7012853d452f]\n{}{}",
                      (m_cwd / "kubeconfig.yaml").native(), row.global, row.cert_manager,
                      row.platform_core));
    std::filesystem::remove_all(state());
    const auto out =
        run(k_installer, {"--ignore-update", "--state-path", state().native(), "-c", "c.yaml"},
            {{"PATH", bin.native() + ":/usr/bin:/bin"}, {"HTTPS_PROXY", ""}, {"https_proxy", ""}});
    const std::string output = out.stdout_text + out.stderr_text;
    if (row.error.empty()) {
      EXPECT_THAT(output, HasSubstr("\u2713 Configuration is valid"));
      EXPECT_THAT(output, HasSubstr("\u2713 Dependencies satisfied"));
      EXPECT_THAT(output, HasSubstr(" started"));
      EXPECT_NE(out.exit_code, 64) << output;
      EXPECT_THAT(output, Not(HasSubstr(" WARN  installer_commons::executors::tasks::product")));
    } else {
      EXPECT_EQ(out.exit_code, 64) << output;
      EXPECT_THAT(output, HasSubstr(row.error)) << output;
      EXPECT_THAT(output, HasSubstr(row.warning));
      EXPECT_THAT(output, Not(HasSubstr("Configuration is valid")));
      EXPECT_THAT(output, Not(HasSubstr("Executor: ")));
    }
  }
}

constexpr std::string_view k_bundle_id = "0f8e6a1c-3b2d-4c5e-9f70-1a2b3c4d5e6f";

// A run on the cluster that `api` stands in for, given by its kubeconfig, installing one bundle of
// one chart whose values are `chart_values`: kubeconfig.yaml, c.yaml and catalogue.yaml in `cwd`,
// kubectl's stand-in in `bin` (helm's scenario is the test's), and the run's environment.
std::vector<std::pair<std::string, std::string>> prepare_bundle_run(
    const std::filesystem::path& cwd, const std::filesystem::path& bin,
    const testing::FakeKubeApi& api, std::string_view chart_values, std::string_view password) {
  const testing::TestPki& pki = testing::TestPki::get();
  write(cwd / "kubeconfig.yaml",
        testing::rke2_kubeconfig(api.url(), base64_encode(testing::read_pem(pki.ca.cert)),
                                 base64_encode(testing::read_pem(pki.client.cert)),
                                 base64_encode(testing::read_pem(pki.client.key))));
  write(cwd / "c.yaml",
        fmt::format("settings:\n  name: demo\n  env: test\n  harbor:\n"
                    "    url: registry.e2e.test\n    username: robot\n  kube_config:\n"
                    "    name: default\n    server_url: {}\n    auth_method: !KubeconfigFile\n"
                    "      path: {}\n      context: default\n"
                    "install_steps: [vm, k8s, kubeconfig, bundle]\nproducts:\n"
                    "  bundles_to_install: [{}]\n",
                    api.url(), (cwd / "kubeconfig.yaml").native(), k_bundle_id));
  std::string catalogue = fmt::format(
      "bundles:\n  - id: {}\n    name: Demo\n    version: '1'\n"
      "    namespace: demo\n    description: d\n    charts:\n"
      "      - name: web\n        version: 1.0.0\n"
      "        uri: oci://registry.e2e.test/charts/web\n",
      k_bundle_id);
  if (!chart_values.empty()) catalogue += fmt::format("        values: {}\n", chart_values);
  write(cwd / "catalogue.yaml", catalogue);
  testing::StandIn::install(bin, "kubectl")
      .set_scenario({{"rules",
                      {{{"args", {"version", "--client"}},
                        {"stdout", "Client Version: v1.32.0\nKustomize Version: v5.5.0\n"}}}}});
  return {{"PATH", bin.native() + ":/usr/bin:/bin"},
          {"INSTALLER_BUNDLE", "catalogue.yaml"},
          {"INSTALLER_HARBOR_PASSWORD", std::string(password)},
          {"HTTPS_PROXY", ""},
          {"https_proxy", ""}};
}

// A catalogue value helm would read as an option, and a registry host that is not host[:port],
// from any of its sources, end the run at the checks (exit 64) naming the value: helm is never
// started.
TEST_F(E2eTest, HostileCatalogueValuesAndRegistryHostsAreConfigurationErrors) {
  constexpr std::string_view k_id = "0b9f5c3e-7d2a-4e61-9a8b-1c2d3e4f5a6b";
  // A cluster by its kubeconfig, so that the bundle step's errors alone end the run.
  const auto config = [&](std::string_view harbor) {
    return fmt::format(
        "settings:\n  name: demo\n  env: test\n{}  kube_config:\n    name: default\n"
        "    server_url: https://127.0.0.1:6443\n    auth_method: !KubeconfigFile\n"
        "      path: kubeconfig.yaml\nproducts:\n  bundles_to_install: [{}]\n",
        harbor, k_id);
  };
  const auto catalogue = [&](std::string_view chart_name) {
    return fmt::format(
        "bundles:\n  - id: {}\n    name: Demo\n    version: '1'\n    namespace: demo\n"
        "    description: d\n    charts:\n      - name: '{}'\n        version: 1.0.0\n"
        "        uri: oci://registry.e2e.test/charts/web\n",
        k_id, chart_name);
  };
  struct Case {
    std::string what;
    std::string config;
    std::string catalogue;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a chart named like an option in a --bundle catalogue",
       config(""),
       catalogue("--post-renderer=/bin/true"),
       {"--bundle", "catalogue.yaml"},
       {},
       "InvalidCatalogueValue { scope: \"chart.--post-renderer=/bin/true\", field: \"release "
       "name\", value: \"--post-renderer=/bin/true\" }"},
      {"a registry host like an option from the environment",
       config(""),
       catalogue("web"),
       {"--bundle", "catalogue.yaml"},
       {{"INSTALLER_HARBOR_HOST", "--registry-config=/x"}},
       "InvalidHarborHost { source: \"INSTALLER_HARBOR_HOST\", value: "
       "\"--registry-config=/x\" }"},
      {"a registry host with a path from the command line",
       config(""),
       catalogue("web"),
       {"--bundle", "catalogue.yaml", "--harbor-host", "registry.e2e.test/charts"},
       {},
       "InvalidHarborHost { source: \"--harbor-host\", value: \"registry.e2e.test/charts\" }"},
      {"a configured registry host with a blank",
       config("  harbor:\n    url: registry e2e\n    username: robot\n"),
       catalogue("web"),
       {"--bundle", "catalogue.yaml"},
       {},
       "InvalidHarborHost { source: \"settings.harbor.url\", value: \"registry e2e\" }"},
  };
  const auto bin = m_dir->path() / "bin";
  const auto helm = testing::StandIn::install(bin, "helm");
  for (const auto& c : cases) {
    helm.set_scenario({{"rules", nlohmann::json::array()}});
    write(m_cwd / "c.yaml", c.config);
    write(m_cwd / "catalogue.yaml", c.catalogue);
    std::vector<std::string> args = {"--ignore-update", "--state-path", state().native(), "-c",
                                     "c.yaml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto env = c.env;
    env.emplace_back("PATH", bin.native() + ":/usr/bin:/bin");
    const auto out = run(k_installer, args, env);
    EXPECT_EQ(out.exit_code, 64) << c.what << "\n" << out.stderr_text;
    EXPECT_THAT(out.stderr_text, HasSubstr("configuration error: " + c.shown)) << c.what;
    EXPECT_TRUE(helm.calls().empty()) << c.what;
  }
}

// A run on a cluster given by its kubeconfig: after the access check, the registry login gets the
// password on stdin only, the bundle's namespace is labelled and its chart installed.
TEST_F(E2eTest, DeploysABundleOnAClusterGivenByItsKubeconfig) {
  constexpr std::string_view k_password = "e2e-bundle-password";
  testing::FakeKubeApi api;
  const auto bin = m_dir->path() / "bin";
  const auto env = prepare_bundle_run(m_cwd, bin, api, "", k_password);
  const auto helm = testing::StandIn::install(bin, "helm");
  const auto on_context = [](std::vector<std::string> words) {
    words.insert(words.begin(), {"--kube-context", "default"});
    return words;
  };
  helm.set_scenario(
      {{"rules",
        {{{"args", {"version", "--short"}}, {"stdout", "v4.0.0+g1234567\n"}},
         {{"args", on_context({"registry", "login"})}, {"read_stdin", true}},
         {{"args", on_context({"repo", "list"})}, {"stdout", "[]\n"}},
         {{"args", on_context({"get"})}, {"stderr", "Error: release: not found\n"}, {"exit", 1}},
         {{"args", on_context({"install"})}, {"exit", 0}}}}});

  const auto out =
      run(k_installer, {"--ignore-update", "--state-path", state().native(), "-c", "c.yaml"}, env);
  const std::string output = out.stdout_text + out.stderr_text;
  EXPECT_EQ(out.exit_code, 0) << output;
  EXPECT_THAT(output, Not(HasSubstr(k_password)));

  std::vector<std::vector<std::string>> deploying;
  std::string login_stdin;
  for (const auto& call : helm.calls()) {
    const auto argv = call["argv"].get<std::vector<std::string>>();
    if (argv.size() < 4 || argv[1] != "--kube-context") continue;
    deploying.emplace_back(argv.begin() + 3, argv.end());
    if (argv[3] == "registry") login_stdin = call.value("stdin", "");
  }
  ASSERT_EQ(deploying.size(), 5U) << output;
  EXPECT_EQ(deploying[0],
            (std::vector<std::string>{"registry", "login", "--username=robot", "--password-stdin",
                                      "--", "registry.e2e.test"}));
  EXPECT_EQ(login_stdin, k_password);
  EXPECT_EQ(deploying[1], (std::vector<std::string>{"repo", "list", "--output", "json"}));
  ASSERT_GE(deploying[4].size(), 3U);
  EXPECT_EQ(deploying[4][0], "install");
  EXPECT_EQ(std::vector<std::string>(deploying[4].end() - 3, deploying[4].end()),
            (std::vector<std::string>{"--", "web", "oci://registry.e2e.test/charts/web"}));
  const auto requests = api.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target,
            "/api/v1/namespaces/demo?force=true&fieldManager=installer-namespace-label");
}

// The catalogue and registry options hold for one process: a failed run's resume command repeats
// those it was given (each joined to its option, quoted as one shell word) and asks for the
// password again without showing it. The printed line itself, run by bash, resumes the run with
// the same values, odd ones included: it logs in to the same registry as the same user and
// deploys from the same catalogue.
TEST_F(E2eTest, AResumeCommandRepeatsTheCatalogueAndRegistryOptions) {
  constexpr std::string_view k_password = "e2e-mirror-password";
  // A leading '-', a blank, a quote and an escape sequence; a line feed in the file name.
  const std::string user = "-mirror robot's\x1b[0m";
  const std::string catalogue = "cata\nlogue.yaml";
  testing::FakeKubeApi api;
  const auto bin = m_dir->path() / "bin";
  auto env = prepare_bundle_run(m_cwd, bin, api, "", "");
  // Only the command line names the catalogue and the password.
  std::erase_if(env, [](const auto& e) { return e.first.starts_with("INSTALLER_"); });
  // The catalogue exists under the odd name only; the embedded one lacks the bundle.
  std::filesystem::rename(m_cwd / "catalogue.yaml", m_cwd / catalogue);
  const auto helm = testing::StandIn::install(bin, "helm");
  const auto scenario = [](int install_exit) {
    const auto on_context = [](std::vector<std::string> words) {
      words.insert(words.begin(), {"--kube-context", "default"});
      return words;
    };
    return nlohmann::json{
        {"rules",
         {{{"args", {"version", "--short"}}, {"stdout", "v4.0.0+g1234567\n"}},
          {{"args", on_context({"registry", "login"})}, {"read_stdin", true}},
          {{"args", on_context({"repo", "list"})}, {"stdout", "[]\n"}},
          {{"args", on_context({"get"})}, {"stderr", "Error: release: not found\n"}, {"exit", 1}},
          {{"args", on_context({"install"})}, {"exit", install_exit}}}}};
  };
  // The argv of each call of `subcommand` ("registry", "install") from call `from` on, a
  // login's stdin appended.
  const auto calls_since = [&](std::size_t from, std::string_view subcommand) {
    std::vector<std::vector<std::string>> seen;
    const auto calls = helm.calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
      auto argv = calls[i]["argv"].get<std::vector<std::string>>();
      if (argv.size() > 3 && argv[3] == subcommand) {
        if (subcommand == "registry") argv.push_back(calls[i].value("stdin", ""));
        seen.push_back(std::move(argv));
      }
    }
    return seen;
  };
  const auto login = [&](const std::vector<std::string>& argv) {
    EXPECT_EQ(argv[argv.size() - 2], "mirror.e2e.test:5000");
    return std::pair{argv[5], argv.back()};
  };
  const std::pair<std::string, std::string> expected_login{"--username=" + user,
                                                           std::string(k_password)};

  helm.set_scenario(scenario(1));
  const auto failed = run(k_installer,
                          {"--ignore-update", "--state-path", state().native(), "-c", "c.yaml",
                           "--harbor-password", std::string(k_password), "--bundle", catalogue,
                           "--harbor-host", "mirror.e2e.test:5000", "--harbor-username=" + user},
                          env);
  EXPECT_EQ(failed.exit_code, 70) << failed.stderr_text;
  const std::string expected_line =
      "tessaly-installer-cli --continue-installation --state-path " + state().native() +
      " --bundle=$'cata\\nlogue.yaml' --harbor-host=mirror.e2e.test:5000 "
      "--harbor-username=$'-mirror robot\\'s\\033[0m'";
  EXPECT_THAT(failed.stderr_text, HasSubstr("  " + expected_line + "\n"));
  EXPECT_THAT(failed.stderr_text,
              HasSubstr("The registry password was given with --harbor-password and is not "
                        "saved: give it again with --harbor-password or "
                        "INSTALLER_HARBOR_PASSWORD."));
  EXPECT_THAT(failed.stderr_text, Not(HasSubstr(k_password)));
  const auto first_logins = calls_since(0, "registry");
  ASSERT_EQ(first_logins.size(), 1u);
  EXPECT_EQ(login(first_logins[0]), expected_login);

  // The line as the log printed it, run as an operator runs it: by bash, which finds the
  // installer on PATH.
  const std::size_t start = failed.stderr_text.find("tessaly-installer-cli --continue");
  ASSERT_NE(start, std::string::npos);
  const std::string line =
      failed.stderr_text.substr(start, failed.stderr_text.find('\n', start) - start);
  EXPECT_EQ(line, expected_line);
  std::filesystem::create_symlink(k_installer, bin / "tessaly-installer-cli");
  helm.set_scenario(scenario(0));
  const std::size_t before = helm.calls().size();
  env.emplace_back("INSTALLER_HARBOR_PASSWORD", k_password);
  // The line has no --ignore-update: the update check goes through a proxy that refuses it at
  // once (the cluster client takes no proxy from ALL_PROXY).
  const testing::RecordingProxy proxy;
  env.emplace_back("ALL_PROXY", proxy.url());
  const auto resumed = run("bash", {"-c", line}, env);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.stderr_text;
  EXPECT_THAT(resumed.stderr_text, HasSubstr("Update check failed: "));
  const auto resumed_logins = calls_since(before, "registry");
  ASSERT_EQ(resumed_logins.size(), 1u);
  EXPECT_EQ(login(resumed_logins[0]), expected_login);
  const auto installs = calls_since(before, "install");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].back(), "oci://registry.e2e.test/charts/web");
}

// A catalogue whose rendering would run for hours: the first SIGINT, during the configuration
// check's rendering, ends the run there as an interrupted run that never started: the check
// passes nothing on to the tool check, no step runs, no state is saved, the process is ended by
// the signal, and no chart is touched.
TEST_F(E2eTest, InterruptEndsALongCatalogueRendering) {
  testing::FakeKubeApi api;
  const auto bin = m_dir->path() / "bin";
  const auto env = prepare_bundle_run(
      m_cwd, bin, api,
      // Each inner iteration builds a text of 1 MB: far longer than the test before the
      // iteration budget is spent.
      "{a: '[% for i in range(100000) %][% for j in range(100000) %][% set x = \"x\" * 1000000 %]"
      "[% endfor %][% endfor %]'}",
      "e2e-bundle-password");
  const auto helm = testing::StandIn::install(bin, "helm");
  helm.set_scenario({{"rules", {{{"args", {"version", "--short"}}, {"stdout", "v4.0.0\n"}}}}});

  auto cmd = command(k_installer,
                     {"--ignore-update", "--state-path", state().native(), "-c", "c.yaml"}, env);
  const auto log = m_dir->path() / "run.log";
  cmd.output = process::Output::LogFile;
  cmd.log_file = log;
  auto child = process::Child::spawn(cmd);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  // The configuration check renders the catalogue as the bundle step will: the long rendering
  // starts there, before any step.
  for (int i = 0; i < 1200 && slurp(log).find("Validating configuration") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_THAT(slurp(log), HasSubstr("Validating configuration"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
  auto outcome = child->wait({}, process::Clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  const std::string output = slurp(log);
  EXPECT_FALSE(outcome->timed_out) << output;
  EXPECT_EQ(outcome->signal, SIGINT) << output;
  EXPECT_THAT(output, HasSubstr("Interrupted: stopping the running step and saving the state"));
  // Stopped before its first step: nothing was saved, so there is nothing to resume.
  EXPECT_THAT(output, HasSubstr("Installation could not start: missing configuration: "
                                "Interrupted before the installation started"));
  EXPECT_THAT(output, Not(HasSubstr("Executor: ")));
  EXPECT_THAT(output, Not(HasSubstr("Configuration is valid")));
  EXPECT_THAT(output, Not(HasSubstr("Checking binary dependencies...")));
  EXPECT_FALSE(std::filesystem::exists(state() / "meta.yaml"));
  for (const auto& call : helm.calls()) {
    EXPECT_EQ(call["argv"][1], "version") << call.dump();  // version probes alone
  }
}

}  // namespace
}  // namespace tessaly
