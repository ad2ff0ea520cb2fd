#include "e2e/harness/site.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "test_keys.h"

namespace tessaly::e2e {
namespace {

// The probes the installer's tool checks make, answered with versions it accepts.
const std::map<std::string, nlohmann::json> k_probes = {
    {"ansible", {{"args", {"--version"}}, {"stdout", "ansible [core 2.16.3]\n"}}},
    {"kubectl",
     {{"args", {"version", "--client"}},
      {"stdout", "Client Version: v1.32.0\nKustomize Version: v5.5.0\n"}}},
    {"helm", {{"args", {"version", "--short"}}, {"stdout", "v4.0.0+g7e3c1a2\n"}}},
    {"terraform", {{"args", {"version"}}, {"stdout", "Terraform v1.12.0\non linux_amd64\n"}}},
};

// Builds a call's label from its argv, for example terraform with argv
// ["terraform","apply","-auto-approve"] gives "terraform apply", while ["terraform","version"]
// falls through to the generic join and gives "terraform version".
std::string call_name(const std::string& tool, const nlohmann::json& call) {
  // Their arguments name the run's own files: the subcommand says enough.
  if (tool == "ansible-playbook") return tool;
  if (tool == "terraform" && call["argv"].size() > 1 && call["argv"][1] != "version") {
    return tool + " " + call["argv"][1].get<std::string>();
  }
  std::string name = tool;
  const auto& argv = call["argv"];
  // On the cluster (a context first): the words up to the first option or address, which name
  // the subcommand, then those after "--" that are not addresses: its release or host.
  if (argv.size() > 2 && (argv[1] == "--kube-context" || argv[1] == "--context")) {
    bool leading = true;
    bool after_dashes = false;
    // Starts at 3 because argv[0] is the tool and argv[1..2] are the context option and its value.
    // For kubectl --context c get pods -n ns, "get" and "pods" are kept, "-n" ends the leading
    // words, and "ns" is dropped, which gives "kubectl get pods".
    for (std::size_t i = 3; i < argv.size(); ++i) {
      const std::string word = argv[i];
      if (!after_dashes && word == "--") {
        after_dashes = true;
        continue;
      }
      // Any word with a '/' counts as an address, so paths and URLs are never part of a label.
      const bool address = word.find('/') != std::string::npos;
      if (!after_dashes) leading = leading && !word.starts_with('-') && !address;
      if ((leading || after_dashes) && !address) name += " " + word;
    }
    return name;
  }
  // Calls without a leading context keep every argument.
  for (std::size_t i = 1; i < call["argv"].size(); ++i) {
    name += " " + call["argv"][i].get<std::string>();
  }
  return name;
}

std::string node_call_name(const nlohmann::json& call) {
  // Only the last path component of the node field names the node.
  const std::string address = std::filesystem::path(call["node"].get<std::string>()).filename();
  const std::string command = call["command"];
  // A refused call keeps its full command so the label shows what was refused.
  if (call["refused"].get<bool>()) return address + " refused: " + command;
  if (command == "echo SSH connection successful") return address + " echo";
  if (command == "sudo cat /etc/rancher/rke2/rke2.yaml") return address + " fetch";
  if (command == "internal-sftp") return address + " sftp";
  return address + " sh";
}

std::string api_request_name(const testing::FakeKubeApi::Recorded& request) {
  // The query string is cut off, and every access review shares one label.
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path.ends_with("/selfsubjectaccessreviews")) return "api " + request.method + " review";
  return "api " + request.method + " " + path;
}

}  // namespace

void DatacentreTest::SetUp() {
  if (!world().unavailable().empty()) {
    // CI sets the variable: there a data centre that cannot be built fails every row.
    if (const char* required = std::getenv(k_require_variable);
        required != nullptr && *required != '\0') {
      FAIL() << world().unavailable() << " (" << k_require_variable << " is set)";
    }
    GTEST_SKIP() << world().unavailable();
  }
  auto root = TempDir::create("e2e-dc");
  ASSERT_TRUE(root.has_value());
  // m_root being set is what tells TearDown that SetUp got this far.
  m_root.emplace(std::move(*root));
  m_layout.tmp = m_root->path();
  const std::string prepared = prepare(m_layout);
  ASSERT_EQ(prepared, "");
  for (const char* name :
       {"node-exec", "ansible", "ansible-playbook", "kubectl", "helm", "terraform"}) {
    m_tools.emplace(name, testing::StandIn::install(m_layout.bin(), name));
  }
  for (const auto& [name, probe] : k_probes) {
    // Each tool with a probe starts with that probe as its only rule.
    m_tools.at(name).set_scenario({{"rules", {probe}}});
  }
  const std::string peers = m_peers.start(peer_faults());
  ASSERT_EQ(peers, "");
}

void DatacentreTest::TearDown() {
  // A skipped or failed SetUp left nothing to tear down.
  if (!m_root) return;
  if (m_api) m_api->stop();
  m_nodes.clear();
  const bool keep = std::getenv("E2E_KEEP") != nullptr;
  std::error_code ignored;
  // The state lives on a tmpfs that goes with the test: a kept root gets a copy.
  if (keep) {
    // Copy errors are ignored, so a failed copy never fails the teardown.
    std::filesystem::copy(m_layout.state_fs(), m_layout.tmp / "fs-kept",
                          std::filesystem::copy_options::recursive, ignored);
  }
  release(m_layout);
  if (keep) {
    const std::string kept = m_layout.tmp.string() + "-kept";
    // Moved out of the TempDir so its release leaves it.
    std::filesystem::rename(m_layout.tmp, kept, ignored);
    std::filesystem::create_directories(m_layout.tmp, ignored);
    std::printf("E2E_KEEP: %s\n", kept.c_str());
  }
}

void DatacentreTest::start_nodes(const std::vector<std::uint16_t>& ports) {
  const std::string key = ssh::test_keys::key_text("ed25519.pub");
  for (const std::uint16_t port : ports) {
    std::string error;
    // Node numbers continue from those already started, so two calls with two ports each make
    // nodes 1 to 4.
    auto node = Node::start(m_layout.nodes(), static_cast<int>(m_nodes.size()) + 1, port, key,
                            tool("node-exec").program(), error);
    ASSERT_NE(node, nullptr) << error;
    m_nodes.push_back(std::move(node));
  }
}

void DatacentreTest::start_api_on_first_node() {
  ASSERT_FALSE(m_nodes.empty());
  m_api = start_api_in_node(*m_nodes.front());
  ASSERT_NE(m_api, nullptr) << "the API stand-in cannot listen in node 1";
}

void DatacentreTest::start_api_on_workstation() {
  m_api = std::make_unique<testing::FakeKubeApi>("", "127.0.0.4", 6443);
  ASSERT_TRUE(m_api->started()) << "the API stand-in cannot listen on 127.0.0.4:6443";
}

void DatacentreTest::set_tool_scenario(const std::string& name, nlohmann::json scenario) {
  // The probe goes first in the rules while the caller's other scenario keys stay. at() throws
  // std::out_of_range for a tool without a probe, such as ansible-playbook.
  scenario["rules"].insert(scenario["rules"].begin(), k_probes.at(name));
  m_tools.at(name).set_scenario(scenario);
}

DatacentreTest::Stopped DatacentreTest::stop_at(const std::string& gate, Stop how,
                                                const std::vector<std::string>& args,
                                                bool keep_holding) {
  // The gate is held before the run starts, so no call can pass it first.
  hold_gate(m_layout, gate);
  InstallerRun started = start(args);
  Stopped stopped;
  stopped.reached = wait_gate_reached(m_layout, gate);
  const pid_t pid = started.pid();
  auto deadline = process::Clock::now() + std::chrono::seconds(20);
  if (!stopped.reached || pid < 0) {
    // When the gate was never reached, or there is no pid, the deadline is already due and no
    // signal is sent.
    deadline = process::Clock::now();
  } else if (how == Stop::GroupInterrupt) {
    ::kill(-pid, SIGINT);
  } else if (how == Stop::Terminate) {
    ::kill(pid, SIGTERM);
  } else {
    ::kill(pid, SIGKILL);
    if (how == Stop::Crash) {
      for (const pid_t call : running_calls()) ::kill(-call, SIGKILL);
    }
  }
  stopped.outcome = started.finish(deadline);
  if (!keep_holding) {
    // The gate is released before waiting, so calls held at it can go on and end.
    release_gate(m_layout, gate);
    EXPECT_TRUE(wait_for_running_calls()) << "calls still running 60 s after the stop";
  }
  return stopped;
}

std::vector<pid_t> DatacentreTest::running_calls() const {
  std::vector<pid_t> pids;
  for (const auto& [name, stand_in] : m_tools) {
    if (name == "node-exec") continue;
    for (const auto& call : stand_in.calls()) {
      // A recorded call with no "end" has not finished.
      if (!call.contains("end")) pids.push_back(call["pid"].get<pid_t>());
    }
  }
  return pids;
}

bool DatacentreTest::wait_for_running_calls() const {
  // The 60 s budget is shared by all pids: if the first takes 50 s, the rest get about 10 s
  // between them.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const pid_t pid : running_calls()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // A spent budget is clamped to zero, so a later pid is checked once rather than given a
    // negative wait.
    if (!wait_gone(pid, std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

Timeline DatacentreTest::timeline() const {
  Timeline timeline;
  // Manifest requests carry steady_clock points, while the events and calls carry nanosecond
  // counts.
  for (const auto& request : m_peers.manifest_requests()) timeline.add(request.at, "manifest GET");
  for (const auto& event : events()) {
    timeline.add(event["at"].get<long long>(), "event " + event["name"].get<std::string>());
  }
  for (const auto& [name, stand_in] : m_tools) {
    for (const auto& call : stand_in.calls()) {
      timeline.add(call["start"].get<long long>(),
                   name == "node-exec" ? node_call_name(call) : call_name(name, call));
    }
  }
  if (m_api) {
    for (const auto& request : m_api->requests()) {
      timeline.add(request.at, api_request_name(request));
    }
  }
  return timeline;
}

std::vector<nlohmann::json> DatacentreTest::events() const {
  std::vector<nlohmann::json> events;
  for (const auto& request : m_peers.events()) {
    // The arrival time becomes nanoseconds since steady_clock's epoch.
    const long long at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(request.at.time_since_epoch()).count();
    // Parsing without exceptions marks invalid JSON as discarded instead of throwing.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.contains("records")) {
      // An unreadable body still becomes one event carrying its raw text, so it shows in the
      // timeline.
      events.push_back({{"name", "unreadable: " + request.body}, {"at", at}});
      continue;
    }
    for (auto record : body["records"]) {
      // Every record of one request gets that request's arrival time, so a body of three records
      // gives three events with the same at.
      record["at"] = at;
      events.push_back(std::move(record));
    }
  }
  return events;
}

}  // namespace tessaly::e2e
