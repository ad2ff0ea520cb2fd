#pragma once
// The fixture of the data-centre tests: one test's temporary root (kept with E2E_KEEP=1), the
// stand-ins installed in its bin folder with their tool probes answered, the update server and
// collector, the nodes and the Kubernetes API stand-in a row starts, and the timeline of what
// they all recorded.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness/datacentre.h"
#include "e2e/harness/records.h"
#include "e2e/harness/run.h"
#include "e2e/harness/servers.h"
#include "support/files.h"
#include "testing/fake_kube_api.h"
#include "testing/stand_in.h"

namespace tessaly::e2e {

// The RKE2 admin kubeconfig for the test PKI with `server`.
std::string cluster_kubeconfig(const std::string& server);

// Set (non-empty) where the rows must run: a row whose data centre cannot be built (no root, no
// namespaces, a missing prerequisite) then fails with the reason instead of being skipped.
inline constexpr const char* k_require_variable = "TESSALY_REQUIRE_DATACENTRE";

// How a row reaches an existing cluster.
enum class ExistingAuth { KubeconfigFile, TokenWithCa, CertificateWithoutCa };

class DatacentreTest : public ::testing::Test {
 public:
  // How a row stops a run at a gate.
  enum class Stop {
    GroupInterrupt,  // SIGINT to the installer's process group: a terminal's Ctrl-C
    Terminate,       // SIGTERM to the installer alone
    Kill,            // SIGKILL to the installer: its children live on as orphans
    Crash,           // SIGKILL to the installer and to the group of every call still running
  };
  struct Stopped {
    bool reached = false;  // a call reached the gate within 30 s (else the run was killed)
    RunOutcome outcome;
  };

 protected:
  void SetUp() override;
  void TearDown() override;
  // How the update server and collector behave in this test.
  virtual Peers::Faults peer_faults() const { return {}; }

  // Starts nodes 1, 2, … with sshd on the given ports; fails the test when one does not come up.
  void start_nodes(const std::vector<std::uint16_t>& ports);
  // The API stand-in on port 6443 of node 1.
  void start_api_on_first_node();
  // The API stand-in on 127.0.0.4:6443, for an existing cluster.
  void start_api_on_workstation();

  RunOutcome run(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return run_installer(m_layout, m_secrets, args, env);
  }
  InstallerRun start(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return start_installer(m_layout, m_secrets, args, env);
  }

  // Holds `gate`, starts a run with `args`, and once a call reaches the gate stops the run by
  // `how`. After an interrupt or SIGTERM the installer has 20 s to end (then SIGKILL and
  // `outcome.timed_out`). Unless `keep_holding`, the gate is then released and every call still
  // running (an orphan after SIGKILL) is waited for, 60 s at most.
  Stopped stop_at(const std::string& gate, Stop how, const std::vector<std::string>& args,
                  bool keep_holding = false);
  // The pids of the stand-ins' calls that have not ended (node sessions aside).
  std::vector<pid_t> running_calls() const;
  // Waits for every call still running to end; false after 60 s.
  bool wait_for_running_calls() const;

  // The stand-in installed as `tool`.
  const testing::StandIn& tool(const std::string& name) const { return m_tools.at(name); }
  // Configurations (scenarios.cpp). All select every step; the node configurations need the
  // nodes started and set the stand-ins' scenarios, kept in m_terraform and m_playbook for rows
  // that change them.
  // The operator's own kubeconfig before the run: a cluster, user and context named "default".
  void seed_operator_kubeconfig();
  // An existing cluster, its API on the workstation, reached by `auth` (the token or
  // certificate methods with the test PKI's files).
  std::string existing_cluster_config(ExistingAuth auth);
  // Three nodes (the third on its own port): one control-plane node, two workers.
  std::string k8s_installation_config(bool real_ansible);
  // One master and two workers on OpenStack; terraform's stand-in answers with the nodes.
  std::string full_install_config();
  // Which bundles of the embedded catalogue a configuration selects (Backup and Recovery, or
  // Observability, Integration Hub and Backup and Recovery); Platform Core comes with them.
  enum class Bundles { One, Three };
  // The top-level sections that select `bundles`, appended to a configuration; helm is then the
  // model of a cluster without releases (recording each values file it is given), kubectl
  // answers anything.
  std::string bundles_selection(Bundles bundles = Bundles::Three);
  // A file of helm's model, parsed; null when absent: "releases.json" (name, namespace, chart,
  // version, values, revision, status, updated of each), "repositories.json", "registry.json".
  nlohmann::json helm_state(const std::string& file) const;
  // The stand-in `name` acts by `scenario`, its version probe answered before its rules.
  void set_tool_scenario(const std::string& name, nlohmann::json scenario);
  // Writes the configuration among the test's inputs; its path.
  std::string write_config(const std::string& text) const;

  // Every recorded call, request and event of the test so far.
  Timeline timeline() const;
  // The collector's events, parsed.
  std::vector<nlohmann::json> events() const;

  Layout m_layout;
  Secrets m_secrets;
  Peers m_peers;
  std::vector<std::unique_ptr<Node>> m_nodes;
  std::unique_ptr<testing::FakeKubeApi> m_api;
  nlohmann::json m_terraform;
  nlohmann::json m_playbook;

 private:
  void playbook_provisions_cluster(bool real_ansible);
  std::string ssh_settings() const;

  std::optional<TempDir> m_root;
  std::map<std::string, testing::StandIn> m_tools;
};

}  // namespace tessaly::e2e
