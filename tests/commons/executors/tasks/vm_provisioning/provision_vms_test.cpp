/*
 * Tests ProvisionVmsExecutor in three parameterized groups. The metadata cases check its fixed
 * name, id, estimate and plan, and the config fingerprint for two configurations. The validate
 * cases check the order in which the rules answer, with the formatted error list and the exact log
 * lines for each. The execute cases pass a factory lambda in place of a real provider; the lambda
 * captures the VmProviderRecord it is handed and returns a FakeProvider with a prepared outcome.
 * The test then checks the resulting State, the error chain and the log.
 */
#include "commons/executors/tasks/vm_provisioning/executors/provision_vms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commons/context/install_context.h"
#include "commons/executors/stage_samples.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

using config::ConfigError;
using config::Infrastructure;

// Lets a case vary only the cloud password. The default is non-empty, which AllPass and the
// record's reveal check rely on.
Infrastructure full_install(std::string_view password = "never-hashed") {
  return test::sample_full_install(password);
}

// The other infrastructure variant, with one control-plane node; it is used to show that anything
// but full_install is refused.
Infrastructure k8s_installation() {
  Infrastructure::K8sInstallation k8s;
  k8s.kuberenetes_cluster.control_plane_nodes.push_back({"10.0.0.1", 22, "root", std::nullopt});
  return Infrastructure{k8s};
}

// Sets only the key paths. The validate test writes the key files into the same directory, so a
// config pointing there passes the path checks.
config::SshConfig ssh_at(const std::filesystem::path& dir) {
  config::SshConfig ssh;
  ssh.user = "ubuntu";
  ssh.public_key.path = dir / "id_ed25519.pub";
  ssh.private_key.path = dir / "id_ed25519";
  return ssh;
}

// Both sections are optional, so each case can leave either one absent.
config::Config config_with(std::optional<Infrastructure> infrastructure,
                           std::optional<config::SshConfig> ssh) {
  config::Config config;
  config.infrastructure = std::move(infrastructure);
  config.settings.ssh = std::move(ssh);
  return config;
}

// ---- metadata ----------------------------------------------------------------------------------

struct MetadataCase {
  std::string name;
  std::optional<Infrastructure> infrastructure;
  std::optional<config::SshConfig> ssh;
  // The exact hex string config_fingerprint must return for this configuration.
  std::string fingerprint;

  // Makes gtest print the case name for a failing parameter instead of a byte dump.
  friend void PrintTo(const MetadataCase& value, std::ostream* out) { *out << value.name; }
};

class ProvisionVmsMetadataTest : public ::testing::TestWithParam<MetadataCase> {};

// Every answer except the fingerprint is the same for both configurations: enabled is true even
// with no sections, and the plan is one step that repeats the step's own id, name and estimate.
TEST_P(ProvisionVmsMetadataTest, FixedAnswersAndTheStageFingerprint) {
  const InstallContext ctx(config_with(GetParam().infrastructure, GetParam().ssh), "");
  const ProvisionVmsExecutor step;
  EXPECT_EQ(step.name(), "Provision Virtual Machines");
  EXPECT_EQ(step.id(), "provision_virtual_machines");
  EXPECT_TRUE(step.enabled(ctx));
  EXPECT_TRUE(step.dependencies().empty());
  EXPECT_EQ(step.estimated_duration(ctx), 300U);
  EXPECT_EQ(step.plan(ctx), (std::vector<PlannedStep>{{"provision_virtual_machines",
                                                       "Provision Virtual Machines", 300}}));
  EXPECT_FALSE(step.reports_own_progress());
  EXPECT_EQ(step.config_fingerprint(ctx), GetParam().fingerprint);
}

// The two configurations yield different fingerprints, so the configured sections reach the
// fingerprint.
INSTANTIATE_TEST_SUITE_P(
    Configurations, ProvisionVmsMetadataTest,
    ::testing::Values(
        MetadataCase{"NeitherSection", std::nullopt, std::nullopt,
                     "374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb"},
        MetadataCase{"FullInstallWithSsh", full_install(), test::sample_ssh(),
                     "e4b0125e1a1993eeba1955b681f20f98933bf7fb88e11be37a2e15979f651e29"}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- validate ----------------------------------------------------------------------------------

enum class SshSetting { Absent, Valid, MissingKeys };

// Describes one validate case: the ssh setting picks which key paths are used, errors is the
// expected formatted list, and log is the exact set of captured lines.
struct ValidateCase {
  std::string name;
  std::optional<Infrastructure> infrastructure;
  SshSetting ssh;
  // Text forms of the answer; none for no errors.
  std::optional<std::string> errors;
  std::vector<std::string> log;

  friend void PrintTo(const ValidateCase& value, std::ostream* out) { *out << value.name; }
};

class ProvisionVmsValidateTest : public ::testing::TestWithParam<ValidateCase> {};

// Both key files are written into a fresh directory before each case, so Valid passes the path
// checks; MissingKeys points at /nonexistent instead.
TEST_P(ProvisionVmsValidateTest, FirstFailingRuleAnswers) {
  const testing::TempTree dir;
  std::ofstream(dir.path() / "id_ed25519.pub") << "ssh-ed25519 AAAA test\n";
  std::ofstream(dir.path() / "id_ed25519") << "key\n";
  std::optional<config::SshConfig> ssh;
  if (GetParam().ssh == SshSetting::Valid) ssh = ssh_at(dir.path());
  if (GetParam().ssh == SshSetting::MissingKeys) ssh = ssh_at("/nonexistent");
  const InstallContext ctx(config_with(GetParam().infrastructure, ssh), "");

  const test::LogCapture log;
  const auto errors = ProvisionVmsExecutor().validate(ctx);
  // Checks that the presence of an error list matches first, so a missing or unexpected list fails
  // before it is dereferenced.
  ASSERT_EQ(errors.has_value(), GetParam().errors.has_value());
  if (errors) {
    EXPECT_EQ(config::fmt_config_error_list(*errors), *GetParam().errors);
  }
  // Log lines are compared exactly: the ssh failures log nothing, and the infrastructure failures
  // log one ERROR line.
  EXPECT_EQ(log.lines(), GetParam().log);
}

// Logged when infrastructure is absent or not full_install; both the validate and the execute
// cases expect it.
const std::string k_not_full_install =
    "ERROR Trying to execute VM provisioning, but infrastructure.type is not `full_install`";

// Only the first failing rule answers, and ssh is checked first: with no infrastructure either,
// the answer is still the ssh error. Missing keys give two errors in one list, infrastructure
// comes next, then the empty password, and AllPass returns no list at all.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProvisionVmsValidateTest,
    ::testing::Values(
        ValidateCase{"NoSshEvenWithoutInfrastructure",
                     std::nullopt,
                     SshSetting::Absent,
                     "[MissedSshConfig]",
                     {}},
        ValidateCase{"SshChecksBeforeInfrastructure",
                     std::nullopt,
                     SshSetting::MissingKeys,
                     R"([PathDoesNotExist, SshPrivateKeyNotFound("/nonexistent/id_ed25519")])",
                     {}},
        ValidateCase{"NoInfrastructure",
                     std::nullopt,
                     SshSetting::Valid,
                     "[MissedVmProvisioningConfig]",
                     {k_not_full_install}},
        ValidateCase{"K8sInstallation",
                     k8s_installation(),
                     SshSetting::Valid,
                     "[MissedVmProvisioningConfig]",
                     {k_not_full_install}},
        ValidateCase{
            "EmptyPassword", full_install(""), SshSetting::Valid, "[MissedCloudPassword]", {}},
        ValidateCase{"AllPass", full_install(), SshSetting::Valid, std::nullopt, {}}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- execute -----------------------------------------------------------------------------------

// A provider that hands back a prepared outcome and keeps the record it was built from.
class FakeProvider final : public VmProvider {
 public:
  // Ignores the stop token and hands back a copy of the same prepared outcome on every call.
  explicit FakeProvider(Result<ProvisionResult> outcome) : m_outcome(std::move(outcome)) {}
  std::string debug_string() const override { return "FakeProvider"; }
  std::string_view name() const override { return "Fake Cloud"; }
  std::vector<ToolDependency> dependencies() const override { return {}; }
  Result<ProvisionResult> provision(std::stop_token /*stop*/) const override { return m_outcome; }

 private:
  Result<ProvisionResult> m_outcome;
};

// VMs already in the state before execute runs, so each case can show whether the list was
// replaced or kept.
const std::vector<ProvisionedVM> k_earlier_vms{{"old-master-0", "10.0.0.9", VMRole::Master}};
const std::vector<ProvisionedVM> k_new_vms{{"k8s-master-0", "10.0.0.1", VMRole::Master},
                                           {"k8s-worker-0", "10.0.0.2", VMRole::Worker}};

struct ExecuteCase {
  std::string name;
  std::optional<Infrastructure> infrastructure;
  bool with_ssh;
  Result<ProvisionResult> outcome;
  std::optional<std::string> error;  // none: success
  State expected_state;
  std::vector<std::string> log;
  bool provider_built;

  friend void PrintTo(const ExecuteCase& value, std::ostream* out) { *out << value.name; }
};

// Sets all three fields, so each case shows which of them execute replaces and which it leaves
// alone.
State earlier_state() {
  State state;
  state.vms = k_earlier_vms;
  state.kube_api_address = "192.0.2.1:6443";
  state.rke2_cloud_init_enabled = true;
  return state;
}

State state_with(std::vector<ProvisionedVM> vms, std::string address, bool cloud_init) {
  State state;
  state.vms = std::move(vms);
  state.kube_api_address = std::move(address);
  state.rke2_cloud_init_enabled = cloud_init;
  return state;
}

class ProvisionVmsExecuteTest : public ::testing::TestWithParam<ExecuteCase> {};

TEST_P(ProvisionVmsExecuteTest, RecordsTheProvidersResult) {
  const testing::TempTree dir;
  const auto& param = GetParam();
  std::optional<config::SshConfig> ssh;
  if (param.with_ssh) ssh = ssh_at(dir.path());
  InstallContext ctx(config_with(param.infrastructure, ssh), dir.path() / "state");
  ctx.state = earlier_state();

  std::optional<VmProviderRecord> record;
  // The factory stores the record it is handed, so the test can check what execute built from the
  // config. A record that is never set means execute returned before building a provider.
  ProvisionVmsExecutor step([&](VmProviderRecord given) -> std::unique_ptr<VmProvider> {
    record = std::move(given);
    return std::make_unique<FakeProvider>(param.outcome);
  });
  const test::LogCapture log;
  const Result<void> result = step.execute(ctx, {});

  if (param.error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(), *param.error);
  } else {
    EXPECT_TRUE(result.has_value()) << result.error().chain();
  }
  // The whole State is compared, so on an error it must still equal earlier_state.
  EXPECT_EQ(ctx.state, param.expected_state);
  EXPECT_EQ(log.lines(), param.log);
  ASSERT_EQ(record.has_value(), param.provider_built);
  // The record must carry ctx.state_dir as work_dir, the OpenStack credentials and VM config from
  // the full_install section, and the ssh settings. The password must still reveal its plain text.
  if (record) {
    const auto* full = ctx.config.infrastructure->full_install();
    EXPECT_EQ(record->work_dir, ctx.state_dir);
    EXPECT_EQ(record->openstack_credentials, full->provider_credentials.openstack);
    EXPECT_EQ(record->openstack_credentials.password.reveal(), "never-hashed");
    EXPECT_EQ(record->vm_config, full->vm_config);
    EXPECT_EQ(record->ssh_config, *ctx.config.settings.ssh);
  }
}

const std::string k_using = "INFO Provisioning VMs using Fake Cloud...";

// An empty ProvisionResult stores an empty VM list but keeps the earlier address and cloud-init
// flag, while a full result replaces all three. A provider error passes through unchanged with the
// state untouched. Unlike validate, execute checks infrastructure before ssh: with neither
// present, the infrastructure error answers.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProvisionVmsExecuteTest,
    ::testing::Values(
        ExecuteCase{"EmptyListIsStoredAndAbsentFieldsKept",
                    full_install(),
                    true,
                    ProvisionResult{},
                    std::nullopt,
                    state_with({}, "192.0.2.1:6443", true),
                    {k_using, "INFO ✓ Provisioned 0 VMs"},
                    true},
        ExecuteCase{"PresentFieldsReplace",
                    full_install(),
                    true,
                    ProvisionResult{k_new_vms, "192.0.2.7:6443", false},
                    std::nullopt,
                    state_with(k_new_vms, "192.0.2.7:6443", false),
                    {k_using, "INFO ✓ Provisioned 2 VMs"},
                    true},
        ExecuteCase{"ProviderErrorPassesUnchanged",
                    full_install(),
                    true,
                    Result<ProvisionResult>(Error("Terraform apply failed. See log: /s/t.log")),
                    "Terraform apply failed. See log: /s/t.log",
                    earlier_state(),
                    {k_using},
                    true},
        ExecuteCase{"InfrastructureBeforeSsh",
                    std::nullopt,
                    false,
                    ProvisionResult{},
                    "VM provisioning requires infrastructure.type == full_install",
                    earlier_state(),
                    {k_not_full_install},
                    false},
        ExecuteCase{"K8sInstallation",
                    k8s_installation(),
                    true,
                    ProvisionResult{},
                    "VM provisioning requires infrastructure.type == full_install",
                    earlier_state(),
                    {k_not_full_install},
                    false},
        ExecuteCase{"NoSsh",
                    full_install(),
                    false,
                    ProvisionResult{},
                    "No SSH config found",
                    earlier_state(),
                    {"ERROR Trying to execute VM provisioning, but no SSH config found"},
                    false}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tessaly
