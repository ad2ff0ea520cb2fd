#include "commons/installer/builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commons/context/install_context.h"
#include "commons/context/store/file_store.h"
#include "support/files.h"

namespace tessaly {
namespace {

// A stand-in for the bundle step: only its name matters here.
class NamedStep final : public Executor {
 public:
  std::string_view name() const override { return "Bundle"; }
  std::string id() const override { return "bundle"; }
  Result<void> execute(InstallContext&, std::stop_token) override { return ok(); }
  std::uint64_t estimated_duration(const InstallContext&) const override { return 0; }
  std::optional<std::vector<config::ConfigError>> validate(const InstallContext&) const override {
    return std::nullopt;
  }
  std::string config_fingerprint(const InstallContext&) const override { return {}; }
};

tl::expected<Installer, InstallerError> build_with_bundle_slot(
    const TempDir& dir, std::function<Result<ExecutorPtr>()> slot) {
  PipelineFactories factories;
  factories.bundle = std::move(slot);
  InstallerBuilder builder;
  builder.config(config::Config{}).state_dir(StateDir(dir.path())).pipeline(std::move(factories));
  return std::move(builder).build();
}

// The bundle slot loads the catalogue: its failure ends the build before any step exists, with
// the loader's message (not its causes) in the builder's own text and exit status 63.
TEST(InstallerBuilderTest, BundleSlotFailureEndsTheBuild) {
  const TempDir dir = TempDir::create("tessaly-builder-").value();
  auto built = build_with_bundle_slot(dir, []() -> Result<ExecutorPtr> {
    return Error("inner cause").context("No such file or directory: 'b.yaml' (from --bundle)");
  });
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), InstallerErrorKind::MissingConfiguration);
  EXPECT_EQ(built.error().exit_code(), 63);
  EXPECT_EQ(built.error().to_string(),
            "missing configuration: Failed to load bundle from file: No such file or directory: "
            "'b.yaml' (from --bundle)");
}

TEST(InstallerBuilderTest, BundleStepComesLast) {
  const TempDir dir = TempDir::create("tessaly-builder-").value();
  auto built = build_with_bundle_slot(
      dir, []() -> Result<ExecutorPtr> { return std::make_unique<NamedStep>(); });
  ASSERT_TRUE(built) << built.error().to_string();
  ASSERT_FALSE(built->executors().empty());
  EXPECT_EQ(built->executors().back()->name(), "Bundle");
}

// A saved record naming the kubeconfig an earlier run fetched from a node into the state
// directory: a command in it ends the build with the kubeconfig-setup kind, before any step.
TEST(InstallerBuilderTest, SavedFetchedKubeconfigWithACommandEndsTheBuild) {
  const TempDir dir = TempDir::create("tessaly-builder-").value();
  const std::filesystem::path saved = dir.path() / "kubeconfig.yaml";
  InstallContext ctx(config::Config{}, StateDir(dir.path()));
  ctx.state.kubernetes_cluster =
      config::KubernetesCluster{.name = "default",
                                .server_url = "https://10.0.0.7:6443",
                                .auth_method = {config::KubernetesAuthMethod::KubeconfigFile{
                                    .path = saved, .context = "default", .temp_file = nullptr}}};
  ASSERT_TRUE(FileStore(StateDir(dir.path())).save(ctx).has_value());
  // The kubeconfig as saved, its user last.
  const std::string kubeconfig =
      "clusters:\n- name: default\n  cluster:\n    server: https://10.0.0.7:6443\n"
      "contexts:\n- name: default\n  context:\n    cluster: default\n    user: default\n"
      "current-context: default\nusers:\n- name: default\n  user:\n    token: abc\n";
  ASSERT_TRUE(write_file_atomic(saved, kubeconfig + "    exec:\n      command: /bin/true\n"));

  const auto bundle = []() -> Result<ExecutorPtr> { return std::make_unique<NamedStep>(); };
  auto built = build_with_bundle_slot(dir, bundle);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), InstallerErrorKind::KubeconfigSetup);
  EXPECT_EQ(built.error().exit_code(), 68);
  EXPECT_EQ(built.error().to_string(),
            "kubeconfig setup: Invalid kubeconfig: user 'default' of '" + saved.string() +
                "' has `exec`, which a kubeconfig fetched from a node must not hold (only "
                "embedded credentials are accepted)");

  ASSERT_TRUE(write_file_atomic(saved, kubeconfig));
  const auto rebuilt = build_with_bundle_slot(dir, bundle);
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  EXPECT_EQ(rebuilt->context().state.kubernetes_cluster, ctx.state.kubernetes_cluster);
}

}  // namespace
}  // namespace tessaly
