// The configurations under examples/: each is read by the product's reader, passes every check a
// run makes before its first step, and gives the embedded catalogue's secret providers what they
// need to deploy. Files are discovered, so a new example is tested as it is added.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/pipeline.h"
#include "commons/config/test_support.h"
#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/catalogue/render.h"
#include "commons/executors/tasks/product/secret_provider/builtin.h"
#include "commons/installer/run_installation.h"
#include "test_keys.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using config::testing::ScopedEnv;
using config::testing::ScopedTempDir;

// The tool check ends the run here: reaching it means every check before it passed.
constexpr std::string_view k_stop_text = "stopped before the steps";

std::vector<fs::path> example_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(TESSALY_SOURCE_DIR "/examples")) {
    if (entry.is_regular_file() && entry.path().extension() == ".yaml") {
      files.push_back(entry.path());
    }
  }
  std::ranges::sort(files);
  return files;
}

// The files the configuration's checks require to exist: the SSH keys, the nodes' own keys and
// the certificate files.
std::vector<std::string> named_files(const config::Config& config) {
  std::vector<std::string> files;
  if (const auto& ssh = config.settings.ssh) {
    files.push_back(ssh->public_key.path.native());
    files.push_back(ssh->private_key.path.native());
  }
  if (const auto* k8s =
          config.infrastructure ? config.infrastructure->k8s_installation() : nullptr) {
    for (const auto* nodes :
         {&k8s->kuberenetes_cluster.control_plane_nodes, &k8s->kuberenetes_cluster.worker_nodes}) {
      for (const auto& node : *nodes) {
        if (node.authentication) files.push_back(*node.authentication);
      }
    }
  }
  if (config.cert_manager) {
    if (const auto* manual =
            std::get_if<config::CertManagerInput::Manual>(&config.cert_manager->value)) {
      files.push_back(manual->cert_path);
      files.push_back(manual->key_path);
    }
  }
  return files;
}

// An operator's machine for one example: a private home holding (empty) files at the places the
// example names under "~/", a real OpenSSH key as the SSH private key (the RKE2 step's check reads
// it as the agent will), the cloud password in the environment as documented, and no installer
// variable from the outer environment that would change the registry or catalogue.
class ExampleTest : public ::testing::TestWithParam<fs::path> {
 protected:
  void SetUp() override {
    ConfigurationRequest request;
    request.config_path = GetParam().native();
    auto loaded = load_configuration(request, {});
    ASSERT_TRUE(loaded) << loaded.error().chain();
    ASSERT_TRUE(*loaded);
    m_config = std::move(**loaded);
    for (const std::string& file : named_files(*m_config)) {
      ASSERT_TRUE(file.starts_with("~/")) << file << ": examples name files under ~/";
      const fs::path path = m_home.path() / file.substr(2);
      fs::create_directories(path.parent_path());
      std::ofstream{path};
    }
    if (const auto& ssh = m_config->settings.ssh) {
      fs::copy_file(ssh::test_keys::key_path("ed25519"),
                    m_home.path() / ssh->private_key.path.native().substr(2),
                    fs::copy_options::overwrite_existing);
    }
  }

  ScopedTempDir m_home{"example-home"};
  ScopedTempDir m_state{"example-state"};
  ScopedEnv m_home_env{"HOME", m_home.path().native()};
  ScopedEnv m_cloud_password{"VIRTUOZZO_PASSWORD", "cloud-password-from-the-environment"};
  ScopedEnv m_bundle{"INSTALLER_BUNDLE", std::nullopt};
  ScopedEnv m_harbor_host{"INSTALLER_HARBOR_HOST", std::nullopt};
  ScopedEnv m_harbor_user{"INSTALLER_HARBOR_USERNAME", std::nullopt};
  ScopedEnv m_harbor_password{"INSTALLER_HARBOR_PASSWORD", std::nullopt};
  std::optional<config::Config> m_config;
};

// The run as the command line starts it with --config, up to its tool check: the reader, the
// step selection rule and every selected, enabled step's configuration check. Only the HTTP-01
// probe, the one check that goes to the network, is answered here.
TEST_P(ExampleTest, PassesTheChecksBeforeTheFirstStep) {
  RunServices services;
  services.pipeline = cli::pipeline_factories();
  services.pipeline.bundle = []() -> Result<ExecutorPtr> {
    TRY_ASSIGN(Bundle loaded, load_bundle_catalogue());
    BundleServices bundle_services = loaded.services();
    bundle_services.http01_probe = [](const fs::path&) -> config::Http01Probe {
      return [](auto&&...) -> Result<void> { return ok(); };
    };
    return std::make_unique<Bundle>(static_cast<catalogue::BundleDocument&&>(std::move(loaded)),
                                    std::move(bundle_services));
  };
  std::vector<std::string> tools;
  services.check_tools = [&](const std::vector<ToolDependency>& needed, const DependencyRecorder&,
                             const std::stop_token&) -> Result<void> {
    for (const auto& tool : needed) tools.push_back(tool.name);
    return Error(std::string(k_stop_text));
  };
  const ConfigurationRequest request{false, GetParam().native(), std::nullopt, m_state.path()};

  const RunResult result =
      run_installation(request, std::make_shared<TelemetryRecorder>(), services);

  ASSERT_TRUE(result.outcome.error);
  const InstallerError& error = *result.outcome.error;
  ASSERT_TRUE(error.error() && error.error()->message() == k_stop_text) << error.to_string();
  // An example installs the product: its bundle step (which needs helm) was checked too.
  EXPECT_NE(std::ranges::find(tools, "helm"), tools.end());
}

// What the bundle step needs beyond the checks: the catalogue renders with the example's domain,
// and every secret provider the catalogue configures gives its data.
TEST_P(ExampleTest, GivesTheCatalogueWhatItNeeds) {
  auto catalogue = load_bundle_catalogue();
  ASSERT_TRUE(catalogue) << catalogue.error().chain();
  std::optional<std::string> hostname;
  if (m_config->settings.global) hostname = m_config->settings.global->hostname;
  auto rendered = catalogue::render_bundle_catalogue(*catalogue, hostname);
  ASSERT_TRUE(rendered) << rendered.error().chain();

  const InstallContext context(std::move(*m_config), m_state.path());
  ASSERT_FALSE(rendered->secret_providers.empty());
  for (const auto& [id, provider_config] : rendered->secret_providers) {
    const auto provider = make_builtin_secret_provider(id, provider_config);
    ASSERT_TRUE(provider) << id;
    auto data = provider->provide(context);
    EXPECT_TRUE(data) << id << ": " << data.error().chain();
  }
}

// The cluster access paths are read as written (no "~"), so an example must name them in full.
TEST_P(ExampleTest, NamesTheClusterAccessFilesInFull) {
  const auto& access = m_config->settings.kube_config;
  if (!access) GTEST_SKIP() << "no settings.kube_config";
  std::vector<std::string> paths;
  std::visit(
      [&](const auto& method) {
        using Method = std::decay_t<decltype(method)>;
        if constexpr (std::is_same_v<Method, config::KubernetesAuthMethod::KubeconfigFile>) {
          paths.push_back(method.path.native());
        } else if constexpr (std::is_same_v<Method,
                                            config::KubernetesAuthMethod::ClientCertificate>) {
          paths.push_back(method.client_cert);
          paths.push_back(method.client_key);
          if (method.ca_cert) paths.push_back(*method.ca_cert);
        } else {
          if (method.ca_cert) paths.push_back(*method.ca_cert);
        }
      },
      access->auth_method.value);
  for (const std::string& path : paths) {
    EXPECT_TRUE(fs::path(path).is_absolute()) << path << ": read as written, so give it in full";
  }
}

std::string test_name(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().native();
  std::ranges::replace_if(
      name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(example_files()), test_name);

}  // namespace
}  // namespace tessaly
