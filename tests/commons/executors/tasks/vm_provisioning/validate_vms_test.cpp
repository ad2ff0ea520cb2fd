// ValidateVmsExecutor without a network: its fixed answers, its configuration check and the
// preconditions of a run.

#include "commons/executors/tasks/vm_provisioning/executors/validate_vms.h"

#include <gtest/gtest.h>

#include "commons/context/install_context.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

using config::Infrastructure;
using tessaly::test::LogCapture;

// FullInstall infrastructure with the given master and worker counts, fixed flavors and the prefix
// "k8s".
Infrastructure validate_vms_full_install(std::uint64_t masters, std::uint64_t workers) {
  Infrastructure::FullInstall full;
  full.vm_config = {masters, workers, "va-2-8", "va-8-16", "k8s"};
  return Infrastructure{full};
}

// A null passphrase leaves private_key_password unset.
config::SshConfig validate_vms_ssh(const char* passphrase) {
  config::SshConfig ssh;
  ssh.user = "ubuntu";
  ssh.public_key.path = "~/.ssh/id_ed25519.pub";
  ssh.private_key.path = "~/.ssh/id_ed25519";
  if (passphrase != nullptr) ssh.private_key_password = SecretString(passphrase);
  return ssh;
}

class ValidateVmsUnit : public ::testing::Test {
 protected:
  // Each call builds a context over the same fixture directory, holding the given infrastructure
  // and SSH sections.
  InstallContext context(std::optional<Infrastructure> infrastructure,
                         std::optional<config::SshConfig> ssh) {
    config::Config config;
    config.infrastructure = std::move(infrastructure);
    config.settings.ssh = std::move(ssh);
    return InstallContext(std::move(config), m_tree.path());
  }

  tessaly::testing::TempTree m_tree{"validate-vms-unit"};
};

// Name, id, dependencies and the own-progress flag are checked once, outside the cases. For each
// case, the step must be enabled, its plan must be one step carrying the estimate, and its
// fingerprint must match the listed hash.
TEST_F(ValidateVmsUnit, FixedAnswersEstimateAndFingerprint) {
  struct Case {
    const char* name;
    std::optional<Infrastructure> infrastructure;
    std::optional<config::SshConfig> ssh;
    std::uint64_t estimate;
    const char* fingerprint;
  };
  Infrastructure::K8sInstallation k8s;
  // The 3+2 case estimates 75, five times the 15 of the other cases. The 3+2 and k8s_installation
  // cases share one expected fingerprint despite their different infrastructure sections.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, 15,
       "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc"},
      {"3+2 machines", validate_vms_full_install(3, 2), validate_vms_ssh(nullptr), 75,
       "92814ba9efd7b2331adf9c04697c5bf0c24b1ae9c183fd38e93d0874faac745b"},
      {"passphrase", validate_vms_full_install(1, 0), validate_vms_ssh("pass"), 15,
       "b3a14081bd50264e621d1884669bc66775e9c3d921c3f2b2f97be2d8cb3649fd"},
      {"k8s_installation", Infrastructure{k8s}, validate_vms_ssh(nullptr), 15,
       "92814ba9efd7b2331adf9c04697c5bf0c24b1ae9c183fd38e93d0874faac745b"},
  };
  ValidateVmsExecutor executor;
  EXPECT_EQ(executor.name(), "Validate provisioned VMs");
  EXPECT_EQ(executor.id(), "validate_provisioned_v_ms");
  EXPECT_TRUE(executor.dependencies().empty());
  EXPECT_FALSE(executor.reports_own_progress());
  for (const auto& c : cases) {
    const InstallContext ctx = context(c.infrastructure, c.ssh);
    EXPECT_TRUE(executor.enabled(ctx)) << c.name;
    EXPECT_EQ(executor.estimated_duration(ctx), c.estimate) << c.name;
    EXPECT_EQ(executor.plan(ctx),
              (std::vector<PlannedStep>{
                  {"validate_provisioned_v_ms", "Validate provisioned VMs", c.estimate}}))
        << c.name;
    EXPECT_EQ(executor.config_fingerprint(ctx), c.fingerprint) << c.name;
  }
}

// Only the SSH section decides: infrastructure alone is not enough, and it is not needed. A
// complaint is a single MissedSshConfig error plus one ERROR log line, and no complaint logs
// nothing.
TEST_F(ValidateVmsUnit, ValidateAsksOnlyForTheSshSection) {
  struct Case {
    const char* name;
    std::optional<Infrastructure> infrastructure;
    std::optional<config::SshConfig> ssh;
    bool complains;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, true},
      {"full_install without ssh", validate_vms_full_install(3, 2), std::nullopt, true},
      {"ssh without infrastructure", std::nullopt, validate_vms_ssh(nullptr), false},
      {"both", validate_vms_full_install(3, 2), validate_vms_ssh(nullptr), false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const auto errors = ValidateVmsExecutor().validate(context(c.infrastructure, c.ssh));
    if (c.complains) {
      ASSERT_TRUE(errors) << c.name;
      EXPECT_EQ(*errors, std::vector<config::ConfigError>{config::ConfigError::MissedSshConfig{}})
          << c.name;
      EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR No SSH settings found 2"}) << c.name;
    } else {
      EXPECT_FALSE(errors) << c.name;
      EXPECT_TRUE(log.lines().empty()) << c.name;
    }
  }
}

// The VM list is checked before the SSH settings, so a missing list and an empty list each fail
// first even without SSH. Every failure comes after the opening INFO line with nothing else
// logged, and the VM list in the state is left as given.
TEST_F(ValidateVmsUnit, PreconditionsOfARunInOrder) {
  struct Case {
    const char* name;
    std::optional<std::vector<ProvisionedVM>> vms;
    std::optional<config::SshConfig> ssh;
    const char* error;
  };
  const std::vector<ProvisionedVM> one = {{"k8s-master-0", "127.0.0.1", VMRole::Master}};
  const Case cases[] = {
      {"no list, no ssh", std::nullopt, std::nullopt, "Missing provisioned VMs in context"},
      {"empty list, no ssh", std::vector<ProvisionedVM>{}, std::nullopt, "No VMs were provisioned"},
      {"no ssh", one, std::nullopt, "Missing SSH settings in context"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // Infrastructure is the same in every case; only the VM list and the SSH section vary.
    InstallContext ctx = context(validate_vms_full_install(1, 0), c.ssh);
    ctx.state.vms = c.vms;
    const auto result = ValidateVmsExecutor().execute(ctx, {});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().chain(), c.error) << c.name;
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"INFO Validating SSH connectivity to provisioned VMs..."})
        << c.name;
    EXPECT_EQ(ctx.state.vms, c.vms) << c.name;
  }
}

}  // namespace
}  // namespace tessaly
