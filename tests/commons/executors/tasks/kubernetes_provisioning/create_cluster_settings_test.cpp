/*
 * Tests two install steps, the cluster-credentials step and the node-validation step, through the
 * InstallContext they share. They check fixed metadata and per-configuration fingerprints, which
 * configurations the credentials step's validate refuses, and how its execute writes
 * ClusterCredentials into ctx.state from either provisioned VMs or configured k8s nodes. The last
 * suite runs node validation with no SSH identity, so it never dials a node. Every suite builds a
 * config::Config, wraps it in a context and compares the result, the error chain and the captured
 * log lines.
 */
#include "commons/executors/tasks/kubernetes_provisioning/create_cluster_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commons/context/install_context.h"
#include "commons/executors/stage_samples.h"
#include "commons/executors/tasks/kubernetes_provisioning/validate_nodes.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

using config::Infrastructure;
using config::KubernetesProvisioningNodeConfig;

// Builds a k8s_installation infrastructure whose control-plane and worker lists are the configured
// node source; each node's port, user and key may be left as nullopt.
Infrastructure k8s_nodes(std::vector<KubernetesProvisioningNodeConfig> masters,
                         std::vector<KubernetesProvisioningNodeConfig> workers) {
  Infrastructure::K8sInstallation k8s;
  k8s.kuberenetes_cluster.control_plane_nodes = std::move(masters);
  k8s.kuberenetes_cluster.worker_nodes = std::move(workers);
  return Infrastructure{k8s};
}

// Expected node record authenticated by a private-key path, in the shape execute and the
// validation step compare against.
NodeCredentials node(std::string host, std::uint16_t port, std::string user, std::string key) {
  return {std::move(host), port, std::move(user), PrivateKeyPath{std::move(key)}};
}

// ---- metadata of both steps
// ----------------------------------------------------------------------

struct MetadataCase {
  std::string name;
  // nullopt leaves the config with no infrastructure section at all.
  std::optional<Infrastructure> infrastructure;
  std::optional<config::SshConfig> ssh;
  std::string credentials_fingerprint;  // the vm stage's
  std::string nodes_fingerprint;        // the k8s stage's

  friend void PrintTo(const MetadataCase& value, std::ostream* out) { *out << value.name; }
};

class KubernetesStepsMetadataTest : public ::testing::TestWithParam<MetadataCase> {};

// Both steps go through one loop: each is enabled in every configuration, has no dependencies,
// plans exactly one step with its own id, name and duration, and only its config fingerprint
// varies with the case.
TEST_P(KubernetesStepsMetadataTest, FixedAnswersAndStageFingerprints) {
  config::Config config;
  config.infrastructure = GetParam().infrastructure;
  config.settings.ssh = GetParam().ssh;
  const InstallContext ctx(std::move(config), "");
  struct Expected {
    const Executor& step;
    std::string name;
    std::string id;
    std::uint64_t seconds;
    std::string fingerprint;
  };
  const ClusterCredentialsExecutor credentials;
  const ValidateNodesExecutor nodes;
  // The Expected rows hold references to the two local executors, which outlive the loop.
  for (const auto& e :
       {Expected{credentials, "Gather cluster credentials", "gather_cluster_credentials", 900,
                 GetParam().credentials_fingerprint},
        Expected{nodes, "Validate node connectivity", "validate_node_connectivity", 60,
                 GetParam().nodes_fingerprint}}) {
    EXPECT_EQ(e.step.name(), e.name);
    EXPECT_EQ(e.step.id(), e.id);
    EXPECT_TRUE(e.step.enabled(ctx));
    EXPECT_TRUE(e.step.dependencies().empty());
    EXPECT_EQ(e.step.estimated_duration(ctx), e.seconds);
    // The plan must be a single PlannedStep that repeats the step's id, name and estimated
    // seconds, e.g. gather_cluster_credentials with 900.
    EXPECT_EQ(e.step.plan(ctx), (std::vector<PlannedStep>{{e.id, e.name, e.seconds}}));
    EXPECT_FALSE(e.step.reports_own_progress());
    // Streaming the name tells which of the two steps produced a mismatching fingerprint.
    EXPECT_EQ(e.step.config_fingerprint(ctx), e.fingerprint) << e.name;
  }
  // Node validation's validate reports nothing in all three configurations, including the one with
  // neither section.
  EXPECT_FALSE(nodes.validate(ctx).has_value());
}

// The fingerprints are fixed expectations, so any change to what config_fingerprint hashes, or to
// the sample configurations, changes them; the third case mixes a master with port and user but no
// key and a worker with only a key.
INSTANTIATE_TEST_SUITE_P(
    Configurations, KubernetesStepsMetadataTest,
    ::testing::Values(
        MetadataCase{"NeitherSection", std::nullopt, std::nullopt,
                     "374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb",
                     "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc"},
        MetadataCase{"FullInstallWithSsh", test::sample_full_install(), test::sample_ssh(),
                     "e4b0125e1a1993eeba1955b681f20f98933bf7fb88e11be37a2e15979f651e29",
                     "88f697392b52d9473487a76e2c8003e7dd4f08523856dd5089a9f12668ced434"},
        MetadataCase{"K8sNodesWithoutSsh",
                     k8s_nodes({{"10.0.0.1", 22, "root", std::nullopt}},
                               {{"10.0.0.2", std::nullopt, std::nullopt, "~/.ssh/id_rsa"}}),
                     std::nullopt,
                     "edb610001e10316adeae1c364158011d8dcbd217e3a046656e7abe4ac9a6e912",
                     "67f6cdcbd87b4d3581cf1ff044a88c28ad7bac9b44c6cbe876d9c830ff4bc0a0"}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- validate
// ------------------------------------------------------------------------------------

enum class SshSetting { Absent, Valid, MissingKeys };

struct ValidateCase {
  std::string name;
  std::optional<Infrastructure> infrastructure;
  SshSetting ssh;
  std::optional<std::string> errors;  // text form; none for no errors
  std::vector<std::string> log;

  friend void PrintTo(const ValidateCase& value, std::ostream* out) { *out << value.name; }
};

class ClusterCredentialsValidateTest : public ::testing::TestWithParam<ValidateCase> {};

// Real key files are written so the Valid setting points at paths that exist, while MissingKeys
// points the same file names at /nonexistent.
TEST_P(ClusterCredentialsValidateTest, Answers) {
  const testing::TempTree dir;
  std::ofstream(dir.path() / "id_ed25519.pub") << "ssh-ed25519 AAAA test\n";
  std::ofstream(dir.path() / "id_ed25519") << "key\n";
  config::Config config;
  config.infrastructure = GetParam().infrastructure;
  if (GetParam().ssh != SshSetting::Absent) {
    const std::filesystem::path keys =
        GetParam().ssh == SshSetting::Valid ? dir.path() : "/nonexistent";
    config.settings.ssh =
        config::SshConfig{"ubuntu", {keys / "id_ed25519.pub"}, {keys / "id_ed25519"}, std::nullopt};
  }
  const InstallContext ctx(std::move(config), "");
  const test::LogCapture log;
  const auto errors = ClusterCredentialsExecutor().validate(ctx);
  // ASSERT stops here when presence differs, so the formatted list is only compared when both
  // sides have errors.
  ASSERT_EQ(errors.has_value(), GetParam().errors.has_value());
  if (errors) {
    EXPECT_EQ(config::fmt_config_error_list(*errors), *GetParam().errors);
  }
  EXPECT_EQ(log.lines(), GetParam().log);
}

// An infrastructure section of either kind requires SSH settings, even with empty node lists, and
// logs one error; without infrastructure, absent SSH is accepted; missing key files give two
// errors and no log line.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClusterCredentialsValidateTest,
    ::testing::Values(
        ValidateCase{"NeitherSection", std::nullopt, SshSetting::Absent, std::nullopt, {}},
        ValidateCase{"FullInstallWithoutSsh",
                     test::sample_full_install(),
                     SshSetting::Absent,
                     "[MissedSshConfig]",
                     {"ERROR No SSH settings found"}},
        ValidateCase{"K8sInstallationWithoutSsh",
                     k8s_nodes({}, {}),
                     SshSetting::Absent,
                     "[MissedSshConfig]",
                     {"ERROR No SSH settings found"}},
        ValidateCase{"SshKeysMissing",
                     std::nullopt,
                     SshSetting::MissingKeys,
                     R"([PathDoesNotExist, SshPrivateKeyNotFound("/nonexistent/id_ed25519")])",
                     {}},
        ValidateCase{"AllPass", k8s_nodes({}, {}), SshSetting::Valid, std::nullopt, {}}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- execute
// -------------------------------------------------------------------------------------

const ClusterCredentials k_earlier{{node("192.0.2.9", 22, "old", "/old/key")}, {}};
// Logged first by every execute case, before any source is chosen or refused.
const std::string k_start = "INFO Gathering cluster credentials from operator...";
const std::string k_no_masters = "No master nodes were provisioned";

// One execute scenario; vms stands for what the VM stage left in the state, and nullopt there
// means no provisioned machines.
struct ExecuteCase {
  std::string name;
  std::optional<Infrastructure> infrastructure;
  bool with_ssh;
  std::optional<std::vector<ProvisionedVM>> vms;
  std::optional<std::string> error;          // none: success
  std::optional<ClusterCredentials> stored;  // none: the earlier record stays
  std::vector<std::string> log;

  friend void PrintTo(const ExecuteCase& value, std::ostream* out) { *out << value.name; }
};

class ClusterCredentialsExecuteTest : public ::testing::TestWithParam<ExecuteCase> {};

// Credentials are seeded with k_earlier so the test can tell whether execute replaced them or left
// them alone.
TEST_P(ClusterCredentialsExecuteTest, StoresTheNodesOrKeepsTheContext) {
  const auto& param = GetParam();
  config::Config config;
  config.infrastructure = param.infrastructure;
  if (param.with_ssh) config.settings.ssh = test::sample_ssh();
  InstallContext ctx(std::move(config), "");
  ctx.state.vms = param.vms;
  ctx.state.credentials = k_earlier;
  // Full copy of the state, compared against after the call.
  const State before = ctx.state;

  const test::LogCapture log;
  const Result<void> result = ClusterCredentialsExecutor().execute(ctx, {});
  if (param.error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(), *param.error);
    // A failed execute must leave every part of the state untouched, k_earlier included.
    EXPECT_EQ(ctx.state, before);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    State expected = before;
    // On success only the credentials change; vms and everything else stay as they were.
    expected.credentials = param.stored;
    EXPECT_EQ(ctx.state, expected);
  }
  EXPECT_EQ(log.lines(), param.log);
}

const std::vector<ProvisionedVM> k_five_vms{{"m-0", "10.0.0.1", VMRole::Master},
                                            {"w-0", "10.0.0.4", VMRole::Worker},
                                            {"m-1", "10.0.0.2", VMRole::Master},
                                            {"w-1", "10.0.0.5", VMRole::Worker},
                                            {"m-2", "10.0.0.3", VMRole::Master}};
// Key path that the success cases expect on nodes that name no key, together with user ubuntu and
// port 22, when sample_ssh is set.
const std::string k_key = "~/.ssh/id_ed25519";

INSTANTIATE_TEST_SUITE_P(
    Sources, ClusterCredentialsExecuteTest,
    ::testing::Values(
        ExecuteCase{
            "MachinesWinOverConfiguredNodes",
            k8s_nodes({{"198.51.100.1", 2222, "admin", "~/k"}}, {}),
            true,
            k_five_vms,
            std::nullopt,
            ClusterCredentials{
                {node("10.0.0.1", 22, "ubuntu", k_key), node("10.0.0.2", 22, "ubuntu", k_key),
                 node("10.0.0.3", 22, "ubuntu", k_key)},
                {node("10.0.0.4", 22, "ubuntu", k_key), node("10.0.0.5", 22, "ubuntu", k_key)}},
            {k_start, "INFO   - Master: m-0 (10.0.0.1)", "INFO   - Worker: w-0 (10.0.0.4)",
             "INFO   - Master: m-1 (10.0.0.2)", "INFO   - Worker: w-1 (10.0.0.5)",
             "INFO   - Master: m-2 (10.0.0.3)",
             "INFO ✓ Cluster credentials prepared from provisioned VMs"}},
        ExecuteCase{
            "WorkersOnlyAreLoggedThenRefused",
            test::sample_full_install(),
            true,
            std::vector<ProvisionedVM>{{"w-0", "10.0.0.4", VMRole::Worker},
                                       {"w-1", "10.0.0.5", VMRole::Worker}},
            k_no_masters,
            std::nullopt,
            {k_start, "INFO   - Worker: w-0 (10.0.0.4)", "INFO   - Worker: w-1 (10.0.0.5)"}},
        ExecuteCase{"EmptyMachineList",
                    k8s_nodes({{"198.51.100.1", {}, {}, {}}}, {}),
                    true,
                    std::vector<ProvisionedVM>{},
                    k_no_masters,
                    std::nullopt,
                    {k_start}},
        ExecuteCase{"MachinesWithoutSsh",
                    test::sample_full_install(),
                    false,
                    k_five_vms,
                    "No SSH settings found",
                    std::nullopt,
                    {k_start}},
        ExecuteCase{"ConfiguredDefaultsAndOverrides",
                    k8s_nodes({{"198.51.100.1", std::nullopt, std::nullopt, std::nullopt},
                               {"node-2.example", 2222, "admin", "~/k"}},
                              {{"fd00::21", 2200, std::nullopt, std::nullopt}}),
                    true,
                    std::nullopt,
                    std::nullopt,
                    ClusterCredentials{{node("198.51.100.1", 22, "ubuntu", k_key),
                                        node("node-2.example", 2222, "admin", "~/k")},
                                       {node("fd00::21", 2200, "ubuntu", k_key)}},
                    {k_start}},
        ExecuteCase{"EmptyControlPlaneIsAccepted",
                    k8s_nodes({}, {{"198.51.100.2", {}, {}, {}}}),
                    true,
                    std::nullopt,
                    std::nullopt,
                    ClusterCredentials{{}, {node("198.51.100.2", 22, "ubuntu", k_key)}},
                    {k_start}},
        ExecuteCase{"FullInstallWithoutMachines",
                    test::sample_full_install(),
                    true,
                    std::nullopt,
                    "Cluster credentials from config require infrastructure.type == "
                    "k8s_installation",
                    std::nullopt,
                    {k_start}},
        ExecuteCase{"ConfiguredNodesWithoutSsh",
                    k8s_nodes({{"198.51.100.1", {}, {}, {}}}, {}),
                    false,
                    std::nullopt,
                    "No SSH settings found",
                    std::nullopt,
                    {k_start}}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- node validation without a network --------------------------------------------------------

struct NodesCase {
  std::string name;
  std::optional<ClusterCredentials> credentials;
  std::optional<std::string> error;  // none: success
  std::vector<std::string> log;

  friend void PrintTo(const NodesCase& value, std::ostream* out) { *out << value.name; }
};

class ValidateNodesWithoutNetworkTest : public ::testing::TestWithParam<NodesCase> {};

// No ssh section: the manager has no identity, so no node is ever dialled.
TEST_P(ValidateNodesWithoutNetworkTest, Answers) {
  // A default Config has no ssh section, which is what leaves the SSH manager without an identity.
  InstallContext ctx(config::Config{}, "");
  ctx.state.credentials = GetParam().credentials;
  const test::LogCapture log;
  const Result<void> result = ValidateNodesExecutor().execute(ctx, {});
  if (GetParam().error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(), *GetParam().error);
  } else {
    EXPECT_TRUE(result.has_value()) << result.error().chain();
  }
  EXPECT_EQ(log.lines(), GetParam().log);
}

const std::string k_validation_start = "INFO Starting validation of all cluster nodes...";
// Tail of every per-node failure in the last case.
const std::string k_no_identity = "failed to connect: SshManager has no SSH identity configured";

// Absent credentials fail at once; empty lists succeed since nothing is dialled; with nodes, each
// one is tried and logged in order, masters then workers, even after the first fails, and a single
// summary error follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateNodesWithoutNetworkTest,
    ::testing::Values(
        NodesCase{"NoCredentials",
                  std::nullopt,
                  "Missing cluster credentials in context",
                  {k_validation_start}},
        NodesCase{"EmptyNodeLists",
                  ClusterCredentials{},
                  std::nullopt,
                  {k_validation_start,
                   "INFO All nodes validated successfully. SSH connectivity confirmed."}},
        NodesCase{"EveryNodeFailsWithoutIdentity",
                  ClusterCredentials{{node("192.0.2.1", 22, "admin", "/k")},
                                     {node("192.0.2.2", 2222, "ubuntu", "/k")}},
                  "One or more nodes failed SSH validation",
                  {k_validation_start, "INFO Validating SSH connection to admin@192.0.2.1:22...",
                   "ERROR Node 192.0.2.1 validation failed: SSH connection to admin@192.0.2.1 "
                   "failed: " +
                       k_no_identity,
                   "INFO Validating SSH connection to ubuntu@192.0.2.2:2222...",
                   "ERROR Node 192.0.2.2 validation failed: SSH connection to ubuntu@192.0.2.2 "
                   "failed: " +
                       k_no_identity}}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tessaly
