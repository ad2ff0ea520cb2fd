#include "commons/installer/builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace tessaly
