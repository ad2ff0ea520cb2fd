// The generated inventory as Ansible's own reader (ansible-inventory --list) sees it: every value
// the checks accept reads back as the text that was written, and the host forms they refuse come
// back as something else (an imaginary literal even breaks its JSON output). Skipped where
// ansible-inventory is not installed.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/kubernetes_provisioning/ansible_inventory.h"
#include "commons/executors/tasks/kubernetes_provisioning/ansible_tools.h"
#include "commons/executors/tasks/kubernetes_provisioning/inventory_checks.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

// The text Ansible would use for a value: strings as they are, integers in decimal; anything
// else shows its JSON form, which no written text equals.
std::string read_back_text(const nlohmann::json& value) {
  // Strings are returned unchanged, so a host Ansible keeps as text compares equal to what was
  // written.
  if (value.is_string()) return value.get<std::string>();
  // Integers are rendered in decimal, so port 2222 and a host like "123" that Ansible reads as a
  // number still compare equal.
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  // Any other kind, such as a float that dumps as 1.5, is wrapped in angle brackets, so it can
  // never equal the text that was written.
  return "<" + value.dump() + ">";
}

class InventoryOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp ends the test before its body runs on machines without the tool.
    if (!testing::have_ansible_tool("ansible-inventory")) {
      GTEST_SKIP() << "ansible-inventory is not installed";
    }
  }

  // Host variables by inventory name.
  nlohmann::json read(const std::vector<NodeCredentials>& masters,
                      const std::vector<NodeCredentials>& workers,
                      const InventorySettings& settings) {
    // Each test writes its own hosts.ini inside the fixture's temporary tree.
    const auto path = m_temp.path() / "hosts.ini";
    // reveal() writes the real token text; binary mode keeps the bytes exactly as build_inventory
    // produced them.
    std::ofstream(path, std::ios::binary) << build_inventory(masters, workers, settings).reveal();
    // Runs through the isolated Ansible environment, with no user config or inventory variable
    // affecting what is read.
    const process::Outcome outcome = testing::run_ansible_tool(m_temp.path(), "ansible-inventory",
                                                               {"-i", path.string(), "--list"});
    // EXPECT rather than ASSERT, so the stderr text is shown and the parse below still runs.
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_text;
    // parse is called with exceptions off; the result is the host-variable map keyed by inventory
    // names such as master-1.
    return nlohmann::json::parse(outcome.stdout_text, nullptr, false)["_meta"]["hostvars"];
  }

  // Temporary tree for the inventory file and the tool's home directories, created per test.
  testing::TempTree m_temp{"inventory-oracle"};
};

// Port and key are the same for every node, so only host and user differ between rows.
NodeCredentials oracle_node(std::string host, std::string user) {
  return NodeCredentials{std::move(host), 2222, std::move(user), PrivateKeyPath{"/k"}};
}

TEST_F(InventoryOracleTest, AcceptedValuesReadBackAsWritten) {
  // The plain integer host "123" is included: Ansible turns it into a number, but read_back_text
  // prints it back as "123".
  const std::vector<NodeCredentials> masters = {oracle_node("::1", "john@corp.example"),
                                                oracle_node("node-1.example.com", "_svc.user-1"),
                                                oracle_node("123", "ubuntu")};
  const std::vector<NodeCredentials> workers = {oracle_node("10.0.0.21", "admin")};
  // The agent socket path carries UTF-8 and the punctuation the checks allow, and the token has
  // the server form with "::".
  const InventorySettings settings{"/tmp/\xc3\xa9@,+:~/agent.sock", "/srv/state-1/known_hosts",
                                   SecretString("K10abcdef0123::server:0123456789abcdef")};
  for (const NodeCredentials& node : masters) {
    // Precondition: the checks accept these hosts, so any mismatch below points at how the
    // inventory is written.
    ASSERT_FALSE(reads_back_differently(node.hostname)) << node.hostname;
  }
  // Also a precondition: the agent socket path must pass its own check before its read-back is
  // tested.
  ASSERT_TRUE(check_agent_socket_path(settings.agent_socket).has_value());

  const nlohmann::json hosts = read(masters, workers, settings);
  // Inventory names follow list position, numbered separately per group, so the only worker is
  // worker-1.
  const std::vector<std::pair<std::string, const NodeCredentials*>> expected = {
      {"master-1", &masters[0]},
      {"master-2", &masters[1]},
      {"master-3", &masters[2]},
      {"worker-1", &workers[0]}};
  for (const auto& [name, node] : expected) {
    SCOPED_TRACE(name);
    const nlohmann::json& vars = hosts[name];
    EXPECT_EQ(read_back_text(vars["ansible_host"]), node->hostname);
    EXPECT_EQ(read_back_text(vars["ansible_user"]), node->ssh_user);
    EXPECT_EQ(read_back_text(vars["ansible_port"]), "2222");
    EXPECT_EQ(read_back_text(vars["ansible_connection"]), "ssh");
    EXPECT_EQ(read_back_text(vars["rke2_token"]), "K10abcdef0123::server:0123456789abcdef");
    // Both paths stay inside double quotes, and the single quotes around the whole value in the
    // file do not appear in what Ansible returns.
    EXPECT_EQ(read_back_text(vars["ansible_ssh_common_args"]),
              "-o StrictHostKeyChecking=accept-new -o "
              "UserKnownHostsFile=\"/srv/state-1/known_hosts\" -o "
              "IdentityAgent=\"/tmp/\xc3\xa9@,+:~/agent.sock\"");
  }
}

TEST_F(InventoryOracleTest, RefusedHostFormsDoNotReadBackAsWritten) {
  // Host forms the checks refuse: exponent, hex, leading zero, float and the None and True
  // constants.
  const std::vector<std::string> refused = {"1e5", "0x10", "None", "True", "00", "1.50"};
  std::vector<NodeCredentials> masters;
  for (const std::string& host : refused) {
    // Each refused form must also be refused by reads_back_differently, tying the check to what
    // Ansible does.
    EXPECT_TRUE(reads_back_differently(host)) << host;
    masters.push_back(oracle_node(host, "ubuntu"));
  }
  const nlohmann::json hosts =
      read(masters, {},
           InventorySettings{"/tmp/a/agent.sock", "/s/known_hosts",
                             SecretString("amber-falcon-472-river-stone")});
  for (std::size_t i = 0; i < refused.size(); ++i) {
    // Host i was written as master-(i+1), so the indexes line up with refused.
    const nlohmann::json& host = hosts["master-" + std::to_string(i + 1)]["ansible_host"];
    // The dump shows what Ansible turned the host into when it unexpectedly matches.
    EXPECT_NE(read_back_text(host), refused[i]) << host.dump();
  }
}

}  // namespace
}  // namespace tessaly
