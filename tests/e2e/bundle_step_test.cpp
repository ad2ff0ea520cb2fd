// The bundle step of the built binary: where the catalogue comes from, and its checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace tessaly {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view k_bundle_config =
    "settings:\n  name: demo\n  env: test\ninstall_steps: []\n";

// A catalogue that cannot be read ends the run before anything starts, naming the file and where
// its name came from; no later source is tried.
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

}  // namespace
}  // namespace tessaly
