// The embedded cluster playbook, never run against this machine: Ansible's syntax check and task
// list, a walk over its YAML for the settings that keep secrets out of the log and the play
// working on ansible-core alone, and the check tasks' shell text run with stand-in dpkg,
// systemctl, helm and kubectl first on PATH.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/ansible.h"
#include "commons/executors/tasks/kubernetes_provisioning/ansible_inventory.h"
#include "commons/executors/tasks/kubernetes_provisioning/ansible_tools.h"
#include "platform/yaml/read.h"
#include "platform/yaml/value.h"
#include "support/text.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parses the embedded playbook once, on the first call, and returns its first play. The pointers
// that all_tasks hands out point into this static document, so they stay valid until the program
// exits. at(0) throws if the YAML holds no play at all.
const json& cluster_play() {
  static const json plays = yaml::from_yaml<json>(assets::ansible::k_provision_cluster_yml).value();
  return plays.at(0);
}

// Every task in play order; blocks are entered, their `always:` tasks included on request.
void collect_tasks(const json& tasks, bool with_always, std::vector<const json*>& out) {
  // Walks depth first, so nested blocks flatten into play order. A block entry itself is never
  // pushed, only its tasks, which is why a block's own `when` has to be checked separately. Only
  // `block` and `always` are entered; any other key of a block entry is not looked at.
  for (const json& task : tasks) {
    if (task.contains("block")) {
      collect_tasks(task["block"], with_always, out);
      if (with_always && task.contains("always")) collect_tasks(task["always"], true, out);
    } else {
      out.push_back(&task);
    }
  }
}

// The list is rebuilt on each call. It includes the tasks under `always:`, so name lookups and
// module checks also reach the probe clean-up tasks.
std::vector<const json*> all_tasks() {
  std::vector<const json*> out;
  collect_tasks(cluster_play()["tasks"], true, out);
  return out;
}

// The first task with this name wins. "Install and start RKE2 server" appears twice in play order,
// so this returns the earlier one. When no task matches, the failure is recorded without stopping
// the test, and a shared empty object is returned so the caller's own expectations go on and fail.
const json& task_named(const std::string& name) {
  for (const json* task : all_tasks()) {
    if (task->value("name", "") == name) return *task;
  }
  ADD_FAILURE() << "no task " << name;
  static const json none = json::object();
  return none;
}

// The names that `--list-tasks` prints, in play order, including the tasks inside blocks. A name
// that occurs twice appears twice, and the two unnamed tasks are listed under their module name
// "ansible.builtin.debug". None of the three probe clean-up names that ProbeCleanUpRunsAlways
// expects is in this list.
const std::vector<std::string> k_listed_tasks = {
    "Install prerequisite packages",
    "Check if mergerfs is installed",
    "Remove apt version if exists",
    "Get Ubuntu version information",
    "Set mergerfs version",
    "Download mergerfs deb package",
    "Install mergerfs package",
    "Clean up downloaded package",
    "Create mergerfs configuration directories",
    "Create mergerfs configuration file",
    "Create mergerfs systemd service",
    "Enable and start mergerfs service",
    "Check for a blanket REJECT rule in the INPUT or FORWARD chain",
    "Open the host firewall for cluster and ingress traffic",
    "Check if RKE2 service for masters and workers is already running",
    "Create RKE2 config directory",
    "Drop any address that this check has not confirmed",
    "Read the address seen for outbound traffic",
    "Keep the address when it is a public IPv4",
    "Create the probe page directory",
    "Create the probe page",
    "Install the probe service",
    "Start the probe service",
    "Wait until the probe page is listening on every interface",
    "Confirm the address routes to this node",
    "Remember the address for node-external-ip",
    "Create RKE2 config",
    "Install and start RKE2 server",
    "Wait for Kubernetes API",
    "Read the passwd entry of the Ansible user",
    "Setup kubectl",
    "Create RKE2 config for joining masters",
    "Install and start RKE2 server",
    "Create RKE2 agent config",
    "Install and start RKE2 agent",
    "Add to sysctl.conf",
    "Load sysctl.conf",
    "Check if registry config already",
    "Create RKE2 registries.yaml",
    "Restart RKE2 service to apply registry config",
    "Wait for RKE2 to come back up",
    "Check if Helm is already installed",
    "Install helm",
    "Verify Helm installation",
    "ansible.builtin.debug",
    "Wait until worker nodes are registered",
    "Apply node-role.kubernetes.io/worker label",
    "Check if Longhorn is already installed",
    "Wait for cluster to be ready before preflight",
    "Download Longhorn CLI tool",
    "Run Longhorn preflight check with proper kubeconfig",
    "Display preflight check results",
    "Wait for all nodes to be ready",
    "Add Longhorn Helm repository",
    "Install Longhorn with Helm",
    "Wait for Longhorn to be ready",
    "Show cluster info",
    "ansible.builtin.debug",
};

// Each test writes the real playbook and a freshly built inventory into its own temporary tree.
// The tests are skipped where ansible-playbook cannot be found.
class PlaybookAnsibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_ansible_tool("ansible-playbook")) {
      GTEST_SKIP() << "ansible-playbook is not installed";
    }
    // Written in binary mode so the file holds the embedded text byte for byte. The name has no
    // extension and is passed to the tool as it stands.
    std::ofstream(m_temp.path() / "provision-cluster", std::ios::binary)
        << assets::ansible::k_provision_cluster_yml;
    // The second master uses port 2222 and the worker an IPv6 address, so the generated inventory
    // shows a non-default port and an IPv6 host. Neither `--syntax-check` nor `--list-tasks`
    // connects to a host, so the key path, the agent socket and the known_hosts file are never
    // opened.
    const std::vector<NodeCredentials> masters = {
        {"10.0.0.11", 22, "ubuntu", PrivateKeyPath{"/k"}},
        {"10.0.0.12", 2222, "ubuntu", PrivateKeyPath{"/k"}}};
    const std::vector<NodeCredentials> workers = {{"fd00::21", 22, "ubuntu", PrivateKeyPath{"/k"}}};
    // The inventory text is revealed only to be written to disk.
    std::ofstream(m_temp.path() / "hosts.ini", std::ios::binary)
        << build_inventory(masters, workers,
                           InventorySettings{"/tmp/a/agent.sock", m_temp.path() / "known_hosts",
                                             SecretString("amber-falcon-472-river-stone")})
               .reveal();
  }

  // The extra vars supply harbor_url and harbor_username, which the play's own vars do not define
  // (see PlayHostsBecomeAndVariables). The mode is the first argument, for example
  // "--syntax-check".
  process::Outcome playbook(const std::string& mode) {
    return testing::run_ansible_tool(
        m_temp.path(), "ansible-playbook",
        {mode, "-i", (m_temp.path() / "hosts.ini").string(),
         (m_temp.path() / "provision-cluster").string(), "--extra-vars",
         R"({"harbor_url":"registry.example.com","harbor_username":"robot"})"});
  }

  testing::TempTree m_temp{"playbook-check"};
};

TEST_F(PlaybookAnsibleTest, PassesTheSyntaxCheckWithAGeneratedInventory) {
  const process::Outcome outcome = playbook("--syntax-check");
  // On failure, both output streams are printed to show Ansible's complaint.
  EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_text << outcome.stderr_text;
}

TEST_F(PlaybookAnsibleTest, ListsItsTasksInPlayOrder) {
  const process::Outcome outcome = playbook("--list-tasks");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_text;
  std::vector<std::string> listed;
  // Everything before the first "tasks:" line is header text (the play and its hosts) and is
  // skipped. After that line, each non-blank line is one task. The name is the text before the
  // first tab, so "Install helm\tTAGS: []" yields "Install helm".
  bool in_tasks = false;
  std::istringstream lines(outcome.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    const std::string_view text = trim_blanks(line);
    if (text == "tasks:") {
      in_tasks = true;
    } else if (in_tasks && !text.empty()) {
      listed.emplace_back(text.substr(0, text.find('\t')));
    }
  }
  EXPECT_EQ(listed, k_listed_tasks);
}

TEST(PlaybookYamlTest, PlayHostsBecomeAndVariables) {
  const json& play = cluster_play();
  EXPECT_EQ(play["hosts"], "all");
  EXPECT_EQ(play["become"], true);
  // Exact equality, so any variable added to or removed from the play fails here. harbor_password
  // is read from HARBOR_PASSWORD through an env lookup, which runs on the controller. That is why
  // the step passes the password in the environment and not in the extra vars.
  EXPECT_EQ(play["vars"],
            json({{"master_ip", "{{ hostvars[groups['masters'][0]]['ansible_host'] }}"},
                  {"mergerfs_branches", "/mnt/volume"},
                  {"mergerfs_mountpoint", "/mnt/mergerfs"},
                  {"install_rke2", true},
                  {"harbor_password", "{{ lookup('env', 'HARBOR_PASSWORD') }}"}}));
  EXPECT_FALSE(play.contains("handlers"));
  EXPECT_FALSE(play.contains("roles"));
}

TEST(PlaybookYamlTest, ProbeCleanUpRunsAlways) {
  std::vector<std::string> always;
  // Only top-level entries are searched, since the probe block sits directly under tasks. If the
  // block is missing or renamed, `always` stays empty and the comparison fails.
  for (const json& task : cluster_play()["tasks"]) {
    if (task.value("name", "") != "Discover a public address Klipper may announce") continue;
    for (const json& cleanup : task["always"]) always.push_back(cleanup["name"]);
  }
  EXPECT_EQ(always,
            (std::vector<std::string>{"Stop the probe service", "Remove the probe service and page",
                                      "Reload systemd after removing the probe service"}));
}

TEST(PlaybookYamlTest, OnlyBuiltinModulesAndBooleanConditions) {
  // Task keywords. Any key outside this set is taken to be the module, and each task must have
  // exactly one.
  const std::set<std::string> keywords = {
      "name",   "when",  "register", "changed_when", "failed_when", "ignore_errors",
      "loop",   "args",  "become",   "delegate_to",  "connection",  "environment",
      "no_log", "async", "poll",     "until",        "retries",     "delay"};
  for (const json* task : all_tasks()) {
    std::vector<std::string> modules;
    for (const auto& [key, value] : task->items()) {
      if (!keywords.contains(key)) modules.push_back(key);
    }
    ASSERT_EQ(modules.size(), 1U) << task->dump();
    // A fully qualified ansible.builtin module keeps the play working with ansible-core alone,
    // without any collection.
    EXPECT_TRUE(modules[0].starts_with("ansible.builtin.")) << modules[0];
    if (task->contains("when")) {
      // A `when` is a bare expression, so "{{" must never appear in it.
      EXPECT_EQ(task->at("when").get<std::string>().find("{{"), std::string::npos) << task->dump();
    }
  }
  // Block entries are not part of all_tasks, so the `when` of each top-level block is checked
  // here.
  for (const json& block : cluster_play()["tasks"]) {
    if (block.contains("when")) {
      EXPECT_EQ(block["when"].get<std::string>().find("{{"), std::string::npos) << block["name"];
    }
  }
}

TEST(PlaybookYamlTest, FileModesAreQuotedOctalText) {
  std::size_t modes = 0;
  for (const json* task : all_tasks()) {
    for (const auto& [key, arguments] : task->items()) {
      // Only mapping-valued module arguments can carry a mode. Free-form shell text is skipped.
      if (!arguments.is_object() || !arguments.contains("mode")) continue;
      ++modes;
      const json& mode = arguments["mode"];
      // The mode must be text of exactly four octal digits, for example "0600".
      ASSERT_TRUE(mode.is_string()) << task->dump();
      EXPECT_EQ(mode.get<std::string>().size(), 4U);
      EXPECT_EQ(mode.get<std::string>().find_first_not_of("01234567"), std::string::npos);
    }
  }
  // The count pins how many module calls set a mode, so a mode that is dropped or added is
  // noticed.
  EXPECT_EQ(modes, 13U);
}

TEST(PlaybookYamlTest, SecretsStayOutOfTheLogAndTheProbeAsksFromTheController) {
  // The registry file holds the registry password, so the task must not log its content, and the
  // file must be readable only by its owner.
  EXPECT_EQ(task_named("Create RKE2 registries.yaml")["no_log"], true);
  EXPECT_EQ(task_named("Create RKE2 registries.yaml")["ansible.builtin.copy"]["mode"], "0600");
  EXPECT_EQ(task_named("Create RKE2 config")["ansible.builtin.copy"]["mode"], "0600");

  // With async 1 and poll 0, Ansible starts the restart and does not wait for it, and any error
  // the start reports is ignored. A later task in play order waits for RKE2 to come back up.
  const json& restart = task_named("Restart RKE2 service to apply registry config");
  EXPECT_EQ(restart["async"], 1);
  EXPECT_EQ(restart["poll"], 0);
  EXPECT_EQ(restart["ignore_errors"], true);

  // The probe request runs on the controller without privilege escalation and never fails the
  // play. Its response body is kept in the registered result, and the request times out after 15
  // seconds.
  const json& probe = task_named("Confirm the address routes to this node");
  EXPECT_EQ(probe["delegate_to"], "localhost");
  EXPECT_EQ(probe["connection"], "local");
  EXPECT_EQ(probe["become"], false);
  EXPECT_EQ(probe["failed_when"], false);
  EXPECT_EQ(probe["ansible.builtin.uri"]["timeout"], 15);
  EXPECT_EQ(probe["ansible.builtin.uri"]["return_content"], true);
}

// The check tasks' shell text, run by the task's own shell with stand-ins first on PATH.
struct SentinelCase {
  std::string name;
  std::string task;
  std::vector<std::pair<std::string, std::string>> env;
  std::string expected;  // trimmed stdout; empty: the script must fail
};

class SentinelTest : public ::testing::TestWithParam<SentinelCase> {};

// Each stand-in prints $FAKE_<TOOL>_OUT and exits with $FAKE_<TOOL>_RC (default 0); systemctl
// answers is-active for the unit named in FAKE_ACTIVE_UNIT only.
void write_stand_ins(const fs::path& bin) {
  fs::create_directories(bin);
  // dpkg exits 0 in every case. systemctl prints FAKE_UNITS for list-unit-files; for is-active it
  // exits 0 when any of its arguments equals FAKE_ACTIVE_UNIT and 3 otherwise. With any other
  // subcommand it prints nothing and exits 0.
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"dpkg", "printf '%b' \"$FAKE_DPKG_OUT\"\n"},
      {"helm", "printf '%b' \"$FAKE_HELM_OUT\"\nexit \"${FAKE_HELM_RC:-0}\"\n"},
      {"kubectl", "printf '%b' \"$FAKE_KUBECTL_OUT\"\nexit \"${FAKE_KUBECTL_RC:-0}\"\n"},
      {"systemctl",
       "case \"$1\" in\n"
       "  list-unit-files) printf '%b' \"$FAKE_UNITS\" ;;\n"
       "  is-active) for unit; do [ \"$unit\" = \"$FAKE_ACTIVE_UNIT\" ] && exit 0; done; exit 3 "
       ";;\n"
       "esac\n"}};
  for (const auto& [name, body] : scripts) {
    const fs::path path = bin / name;
    // The shebang lets the scripts be run directly. owner_all sets read, write and execute for the
    // owner alone.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }
}

// The task's shell text runs here directly, without Ansible. That keeps the test independent of an
// installed Ansible and of any remote host.
TEST_P(SentinelTest, PrintsItsSentinel) {
  const SentinelCase& c = GetParam();
  const testing::TempTree temp("sentinel");
  write_stand_ins(temp.path() / "bin");
  const json& task = task_named(c.task);
  process::Command command;
  // A task that names its own shell in `args.executable` runs under that shell; otherwise /bin/sh
  // is used, as for a plain shell task.
  command.program = task.contains("args") ? task["args"].value("executable", "/bin/sh") : "/bin/sh";
  command.args = {"-c", task["ansible.builtin.shell"].get<std::string>()};
  command.env = c.env;
  command.env.emplace_back("PATH", (temp.path() / "bin").string() + ":/usr/bin:/bin");
  command.time_limit = std::chrono::seconds(30);
  const Result<process::Outcome> outcome = process::run(command);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  // An empty expectation means the script must report failure with a nonzero exit; otherwise it
  // must exit 0 and print exactly the sentinel, with surrounding whitespace trimmed.
  if (c.expected.empty()) {
    EXPECT_NE(outcome->exit_code, 0) << outcome->stdout_text;
  } else {
    EXPECT_EQ(outcome->exit_code, 0) << outcome->stderr_text;
    EXPECT_EQ(trim_unicode_whitespace(outcome->stdout_text), c.expected);
  }
}

constexpr const char* k_mergerfs = "Check if mergerfs is installed";
constexpr const char* k_rke2 = "Check if RKE2 service for masters and workers is already running";
constexpr const char* k_longhorn = "Check if Longhorn is already installed";
constexpr const char* k_pods = "Wait for Longhorn to be ready";
// Both RKE2 unit files are listed. With FAKE_ACTIVE_UNIT unset, neither unit is active.
const std::string k_units =
    "rke2-server.service disabled enabled\\nrke2-agent.service disabled enabled\\n";

// Rke2NoUnits reports "not running" even though is-active would answer yes for rke2-agent, because
// no RKE2 unit file is listed. In PendingPodsSkipFinishedJobs, of four pods the Running one and
// the Completed job are not counted, leaving ContainerCreating and CrashLoopBackOff: 2. When
// kubectl fails, the script must fail rather than print 0. The case name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Checks, SentinelTest,
    ::testing::Values(
        SentinelCase{"MergerfsAbsent",
                     k_mergerfs,
                     {{"FAKE_DPKG_OUT", "ii  rsync 3.2\\nii  curl 8\\n"}},
                     "not running"},
        SentinelCase{"MergerfsPresent",
                     k_mergerfs,
                     {{"FAKE_DPKG_OUT", "ii  rsync 3.2\\nii  mergerfs 2.40.2\\n"}},
                     "ii  mergerfs 2.40.2"},
        SentinelCase{"Rke2UnitsNoneActive", k_rke2, {{"FAKE_UNITS", k_units}}, "not running"},
        SentinelCase{"Rke2NoUnits",
                     k_rke2,
                     {{"FAKE_UNITS", "ssh.service enabled\\n"}, {"FAKE_ACTIVE_UNIT", "rke2-agent"}},
                     "not running"},
        SentinelCase{"Rke2AgentActive",
                     k_rke2,
                     {{"FAKE_UNITS", k_units}, {"FAKE_ACTIVE_UNIT", "rke2-agent"}},
                     "running"},
        SentinelCase{"LonghornNoRelease",
                     k_longhorn,
                     {{"FAKE_HELM_OUT", "Error: release: not found\\n"}, {"FAKE_HELM_RC", "1"}},
                     "not found"},
        SentinelCase{"LonghornFailedRelease",
                     k_longhorn,
                     {{"FAKE_HELM_OUT", "NAME: longhorn\\nSTATUS: failed\\n"}},
                     "not found"},
        SentinelCase{"LonghornDeployed",
                     k_longhorn,
                     {{"FAKE_HELM_OUT", "NAME: longhorn\\nSTATUS: deployed\\nREVISION: 1\\n"}},
                     "exists"},
        SentinelCase{"PendingPodsSkipFinishedJobs",
                     k_pods,
                     {{"FAKE_KUBECTL_OUT",
                       "manager-a 1/1 Running 0 1m\\ndriver-b 0/1 ContainerCreating 0 1m\\n"
                       "job-c 0/1 Completed 0 1m\\nui-d 0/1 CrashLoopBackOff 3 1m\\n"}},
                     "2"},
        SentinelCase{"PendingPodsAllRunning",
                     k_pods,
                     {{"FAKE_KUBECTL_OUT", "manager-a 1/1 Running 0 1m\\n"}},
                     "0"},
        SentinelCase{"PendingPodsKubectlFails",
                     k_pods,
                     {{"FAKE_KUBECTL_OUT", ""}, {"FAKE_KUBECTL_RC", "1"}},
                     ""}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tessaly
