// Runs of a k8s_installation stopped inside the RKE2 and kubeconfig steps (a terminal's Ctrl-C,
// SIGTERM, SIGKILL, a state file system that fills up), each row in its own process: how the
// stopped run ends, what it leaves, and the resume that finishes with a clean run's end state,
// repeating only the step that was stopped.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/site.h"
#include "support/text.h"
#include "testing/sshd_fixture.h"
#include "testing/test_pki.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The operator's kubeconfig after a clean run: its own "default" entries, then the cluster
// fetched from node 1 as "default-1", reached at the node's address.
std::string cluster_merged_kubeconfig(const std::string& node_address) {
  const testing::TestPki& pki = testing::TestPki::get();
  return fmt::format(R"(clusters:
- name: default
  cluster:
    server: https://127.0.0.9:6443
    certificate-authority-data: {0}
- name: default-1
  cluster:
    server: https://{3}:6443
    certificate-authority-data: {0}
users:
- name: default
  user:
    client-certificate-data: {1}
    client-key-data: {2}
- name: default-1
  user:
    client-certificate-data: {1}
    client-key-data: {2}
contexts:
- name: default
  context:
    cluster: default
    user: default
- name: default-1
  context:
    cluster: default-1
    user: default-1
current-context: default
kind: Config
apiVersion: v1
preferences: {{}}
)",
                     base64_encode(testing::read_pem(pki.ca.cert)),
                     base64_encode(testing::read_pem(pki.client.cert)),
                     base64_encode(testing::read_pem(pki.client.key)), node_address);
}

// The closing lines of a failed run that saved its state, after the failure's own lines.
std::string cluster_closing_lines(const fs::path& state) {
  std::string lines;
  for (const std::string& line :
       {std::string(),
        fmt::format("The installation state has been saved to '{}'.", state.string()),
        std::string("Once you have resolved the issue above, resume the installation with:"),
        "  tessaly-installer-cli --continue-installation --state-path " + state.string()}) {
    lines += "[ERROR tessaly_installer_cli] " + line + "\n";
  }
  return lines;
}

// The log with each line's time left out ("[<time> LEVEL target] text" becomes "[LEVEL target]
// text"); the levels are padded to five characters, so the padding goes too.
std::string cluster_log_without_times(const std::string& log) {
  std::string text;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t level = line.find(' ');
    if (line.starts_with('[') && level != std::string::npos) {
      std::size_t target = line.find_first_not_of(' ', line.find(' ', level + 1));
      line = "[" + line.substr(level + 1, line.find(' ', level + 1) - level - 1) + " " +
             line.substr(target);
    }
    text += line + "\n";
  }
  return text;
}

class ClusterStops : public DatacentreTest {
 protected:
  // Three nodes, the API on node 1 with its review gate, the operator's own kubeconfig.
  void start_cluster(bool real_ansible) {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    m_api->set_gates(m_layout.gates());
    seed_operator_kubeconfig();
    m_config = write_config(k8s_installation_config(real_ansible));
    // The playbook holds at "ansible.run": in record mode the stand-in does, in real mode the
    // stand-in playbook, once Ansible is running.
    nlohmann::json& rule = m_playbook["rules"][0];
    if (real_ansible) {
      nlohmann::json& play = rule["run"][1];
      const nlohmann::json gates = {{"e2e_gates", m_layout.gates().string()}};
      play.insert(play.end() - 1, {"--extra-vars", gates.dump()});
    } else {
      rule["gate"] = "ansible.run";
    }
    tool("ansible-playbook").set_scenario(m_playbook);
  }

  // What was recorded from `since` (nanoseconds on the monotonic clock) on, with Ansible's own
  // sessions on the nodes left out.
  Timeline recorded_since(long long since) const {
    Timeline recent;
    for (const auto& event : timeline().sorted()) {
      const bool ansible_session = event.name.ends_with(" sh") || event.name.ends_with(" sftp");
      if (event.at >= since && !ansible_session) recent.add(event.at, event.name);
    }
    return recent;
  }

  // Runs --continue-installation to 0 and checks that, after the update check and the tool
  // probes, it repeated the k8s stage (`k8s_stage`: the node checks and the playbook) and the
  // kubeconfig step, or the kubeconfig step alone, and finished clean.
  void resume_repeating(bool k8s_stage) {
    std::vector<std::vector<std::string>> golden = {
        {"manifest GET"}, {"ansible --version*2", "kubectl version --client*2"}};
    if (k8s_stage) {
      golden.push_back({});
      for (const auto& node : m_nodes) golden.back().push_back(node->address() + " echo");
      golden.push_back({"ansible-playbook"});
    }
    golden.push_back({m_nodes[0]->address() + " fetch"});
    golden.push_back({"api GET /version"});
    golden.push_back({"api POST review*133"});
    golden.push_back({"event installer.installation_complete"});
    const long long since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    // A killed run leaves its agent's folder (nothing in it but a dead socket); the resumed run
    // must leave none of its own.
    std::set<std::string> left_before;
    for (const auto& entry : fs::directory_iterator(m_layout.temp())) {
      left_before.insert("the agent's folder is left: " + entry.path().string());
    }
    const RunOutcome resumed = run({"--continue-installation"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
    auto problems = after_run_problems(m_layout, m_secrets, resumed, true);
    std::erase_if(problems, [&](const std::string& line) { return left_before.contains(line); });
    EXPECT_THAT(problems, ::testing::IsEmpty());
    const Timeline recent = recorded_since(since);
    EXPECT_EQ(mismatch(recent, golden), "") << recent.text();
    EXPECT_FALSE(fs::exists(m_layout.state() / "meta.yaml"));
    expect_clean_end_state();
  }

  // What a clean run leaves: one known_hosts line per node, the operator's kubeconfig with the
  // cluster as its one new context, no call refused by a node, terraform never called.
  void expect_clean_end_state() {
    const std::string known_hosts = testing::read_text(m_layout.state() / "known_hosts");
    EXPECT_EQ(std::count(known_hosts.begin(), known_hosts.end(), '\n'), 3) << known_hosts;
    for (const auto& node : m_nodes) {
      EXPECT_THAT(known_hosts, HasSubstr(node->address())) << known_hosts;
    }
    const std::string all = timeline().text();
    EXPECT_EQ(all.find("refused:"), std::string::npos) << all;
    EXPECT_THAT(tool("terraform").calls(), ::testing::IsEmpty());
    EXPECT_EQ(testing::read_text(m_layout.home() / ".kube" / "config"),
              cluster_merged_kubeconfig(m_nodes[0]->address()));
  }

  std::string m_config;
};

enum class ClusterGate { AnsibleRun, Fetch, Review };

struct ClusterStopRow {
  const char* name;
  ClusterGate gate;
  ClusterStops::Stop how;
  // The start of the failure line after an interrupt or SIGTERM, the state folder as "{}".
  const char* failure = "";
  bool real_ansible = false;
};

void PrintTo(const ClusterStopRow& row, std::ostream* out) { *out << row.name; }

class ClusterStepStopped : public ClusterStops,
                           public ::testing::WithParamInterface<ClusterStopRow> {};

TEST_P(ClusterStepStopped, ResumesRepeatingOnlyTheStoppedStep) {
  const ClusterStopRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_cluster(row.real_ansible));
  const std::string first_node = m_nodes[0]->address();
  const bool in_kubeconfig_step = row.gate != ClusterGate::AnsibleRun;
  const std::string gate = row.gate == ClusterGate::AnsibleRun ? "ansible.run"
                           : row.gate == ClusterGate::Fetch    ? "node." + first_node + ".fetch"
                                                               : "api.ssar";
  const std::string operator_kubeconfig = m_layout.home() / ".kube" / "config";
  const std::string seeded = testing::read_text(operator_kubeconfig);

  const Stopped stopped = stop_at(gate, row.how, {"-c", m_config});
  ASSERT_TRUE(stopped.reached) << stopped.outcome.log;
  const RunOutcome& outcome = stopped.outcome;
  ASSERT_FALSE(outcome.timed_out) << outcome.log;
  const int signal = row.how == Stop::GroupInterrupt ? SIGINT
                     : row.how == Stop::Terminate    ? SIGTERM
                                                     : SIGKILL;
  ASSERT_EQ(outcome.signal, signal) << outcome.log;
  const auto sent = events();
  if (signal == SIGKILL) {
    EXPECT_THAT(sent, ::testing::IsEmpty());
  } else {
    // The step stopped its work, recorded its failure and left the resume command last.
    const std::string lines = cluster_log_without_times(outcome.log);
    EXPECT_THAT(lines, HasSubstr("[WARN tessaly_installer_cli] Interrupted: stopping the running "
                                 "step and saving the state (interrupt again to exit at once)\n"));
    EXPECT_THAT(lines,
                HasSubstr("[ERROR tessaly_installer_cli] Installation failed: " +
                          fmt::format(fmt::runtime(row.failure), m_layout.state().string())));
    EXPECT_TRUE(lines.ends_with(cluster_closing_lines(m_layout.state()))) << lines;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["name"], "installer.installation_failed");
    EXPECT_EQ(sent[0]["data"]["failed_step"], in_kubeconfig_step
                                                  ? "Kubernetes Credentials Setup"
                                                  : "Kubernetes Cluster Provisioning")
        << sent[0];
  }
  // The state is as saved after the last completed stage.
  const std::string meta = testing::read_text(m_layout.state() / "meta.yaml");
  EXPECT_THAT(meta, HasSubstr("status: in_progress"));
  EXPECT_EQ(completed_steps(meta),
            in_kubeconfig_step ? std::vector<std::string>{"k8s"} : std::vector<std::string>{})
      << meta;
  // Killed in the RKE2 step, the run leaves its inventory with the join token, which the resume
  // removes before anything else.
  const auto problems = after_run_problems(m_layout, m_secrets, outcome, false);
  if (signal == SIGKILL && !in_kubeconfig_step) {
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    EXPECT_THAT(problems[0], ::testing::MatchesRegex(
                                 ".*/ansible_work/ansible-work-provision-cluster[^/]*/hosts.ini "
                                 "holds the join token"));
  } else {
    EXPECT_THAT(problems, ::testing::IsEmpty());
  }
  // Up to the review gate the operator's kubeconfig is untouched; at the reviews it holds the
  // merged cluster, and the resume's merge reuses its context: a clean run's file, byte for byte.
  const std::string merged = cluster_merged_kubeconfig(first_node);
  EXPECT_EQ(testing::read_text(operator_kubeconfig),
            row.gate == ClusterGate::Review ? merged : seeded);
  // The held playbook got its step's signal, or ran on as an orphan after SIGKILL.
  if (!in_kubeconfig_step) {
    const auto playbook = tool("ansible-playbook").calls();
    ASSERT_EQ(playbook.size(), 1u);
    EXPECT_EQ(playbook[0].contains("end"), signal == SIGKILL) << playbook[0];
  }

  ASSERT_NO_FATAL_FAILURE(resume_repeating(!in_kubeconfig_step));
  EXPECT_EQ(tool("ansible-playbook").calls().size(), in_kubeconfig_step ? 1u : 2u);
}

using ClusterStop = ClusterStops::Stop;

constexpr const char* k_cluster_playbook_interrupted =
    "kubernetes provisioning: Ansible playbook execution was interrupted. See log: "
    "{}/ansible_work/provision-cluster-ansible-work-provision-cluster";

const ClusterStopRow k_cluster_stop_rows[] = {
    {"ansible_run_interrupt", ClusterGate::AnsibleRun, ClusterStop::GroupInterrupt,
     k_cluster_playbook_interrupted},
    {"ansible_run_kill", ClusterGate::AnsibleRun, ClusterStop::Kill},
    {"ansible_run_terminate", ClusterGate::AnsibleRun, ClusterStop::Terminate,
     k_cluster_playbook_interrupted},
    {"ansible_run_interrupt_real_ansible", ClusterGate::AnsibleRun, ClusterStop::GroupInterrupt,
     k_cluster_playbook_interrupted, true},
    {"fetch_interrupt", ClusterGate::Fetch, ClusterStop::GroupInterrupt,
     "kubeconfig setup: I/O error\n    caused by: Fetching the kubeconfig was cancelled\n"},
    {"fetch_kill", ClusterGate::Fetch, ClusterStop::Kill},
    {"review_interrupt", ClusterGate::Review, ClusterStop::GroupInterrupt,
     "kubeconfig setup: POST "
     "https://10.213.0.11:6443/apis/authorization.k8s.io/v1/selfsubjectaccessreviews: "
     "cancelled\n"},
    {"review_kill", ClusterGate::Review, ClusterStop::Kill},
};

// The state's file system fills up while the playbook runs: the stage's work is done but cannot
// be saved. The run ends with the state store's code, meta.yaml as saved before the stage, and
// once there is room again the resume repeats the stage.
TEST_F(ClusterStops, AFullStateFileSystemEndsWith71AndTheResumeRepeatsTheStage) {
  ASSERT_NO_FATAL_FAILURE(start_cluster(false));
  hold_gate(m_layout, "ansible.run");
  InstallerRun started = start({"-c", m_config});
  const bool reached = wait_gate_reached(m_layout, "ansible.run");
  const std::string saved = testing::read_text(m_layout.state() / "meta.yaml");
  // The run's own files stay open here, so that removing them frees no room for the save.
  std::vector<int> kept_open;
  for (const auto& entry : fs::recursive_directory_iterator(m_layout.state())) {
    if (entry.is_regular_file())
      kept_open.push_back(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
  }
  const fs::path filler = m_layout.state_fs() / "filler";
  int filled = 0;
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(1 << 20, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    filled = errno;
    ::close(fd);
  }
  release_gate(m_layout, "ansible.run");
  const RunOutcome outcome = started.finish();
  for (const int fd : kept_open) ::close(fd);
  ASSERT_TRUE(reached) << outcome.log;
  ASSERT_EQ(filled, ENOSPC) << std::strerror(filled);
  ASSERT_EQ(outcome.exit_code, 71) << outcome.log;
  const std::string lines = cluster_log_without_times(outcome.log);
  const std::string config = (m_layout.state() / "config.yaml").string();
  EXPECT_THAT(lines, HasSubstr(fmt::format(
                         "[ERROR installer_commons::installer::installer] Failed to save installer "
                         "state to the store: Failed to write config file '{}'. ",
                         config)));
  EXPECT_THAT(lines, HasSubstr(fmt::format("[ERROR tessaly_installer_cli] Installation failed: "
                                           "state store: Failed to write config file '{}'\n",
                                           config)));
  EXPECT_THAT(lines, HasSubstr("    caused by: No space left on device (os error 28)\n"));
  EXPECT_TRUE(lines.ends_with(cluster_closing_lines(m_layout.state()))) << lines;
  EXPECT_EQ(testing::read_text(m_layout.state() / "meta.yaml"), saved);
  EXPECT_THAT(saved, HasSubstr("status: in_progress"));
  EXPECT_THAT(completed_steps(saved), ::testing::IsEmpty()) << saved;
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["name"], "installer.installation_failed");
  EXPECT_FALSE(sent[0]["data"].contains("failed_step")) << sent[0];
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, false), ::testing::IsEmpty());

  fs::remove(filler);
  ASSERT_NO_FATAL_FAILURE(resume_repeating(true));
  EXPECT_EQ(tool("ansible-playbook").calls().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClusterStepStopped, ::testing::ValuesIn(k_cluster_stop_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::e2e
