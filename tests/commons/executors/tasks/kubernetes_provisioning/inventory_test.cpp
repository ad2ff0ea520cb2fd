/*
 * Tests the text and commands built for the cluster playbook. They check build_inventory byte for
 * byte, where the RKE2 join token comes from, the extra-vars JSON and environment built from
 * registry credentials, and the argv, output and limits of the playbook command. Most of the file
 * drives check_playbook_inputs from one valid input, changing one field per row and matching the
 * exact refusal message. A last test covers the agent socket path check.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "commons/executors/tasks/kubernetes_provisioning/ansible_inventory.h"
#include "commons/executors/tasks/kubernetes_provisioning/inventory_checks.h"
#include "commons/executors/tasks/kubernetes_provisioning/playbook_command.h"
#include "support/text.h"

namespace tessaly {
namespace {

// Nodes authenticate by key path /k/id, which never shows up in the inventory body.
NodeCredentials inventory_node(std::string host, std::uint16_t port, std::string user = "ubuntu") {
  return NodeCredentials{std::move(host), port, std::move(user), PrivateKeyPath{"/k/id"}};
}

// These three values are exactly the ones spelled out in k_inventory_head.
InventorySettings inventory_settings() {
  return InventorySettings{"/tmp/wqo-ssh-agent-Ab12Cd/agent.sock", "/var/lib/state/known_hosts",
                           SecretString("amber-falcon-472-river-stone")};
}

// Shared head: the SSH options are single-quoted as a whole with each path double-quoted inside,
// the token is written as plain text, and a blank line ends the section.
constexpr std::string_view k_inventory_head =
    "[all:vars]\n"
    "ansible_connection=ssh\n"
    "ansible_ssh_common_args='-o StrictHostKeyChecking=accept-new -o "
    "UserKnownHostsFile=\"/var/lib/state/known_hosts\" -o "
    "IdentityAgent=\"/tmp/wqo-ssh-agent-Ab12Cd/agent.sock\"'\n"
    "rke2_token=amber-falcon-472-river-stone\n"
    "\n";

struct InventoryCase {
  std::string name;
  std::vector<NodeCredentials> masters;
  std::vector<NodeCredentials> workers;
  std::string body;  // after the head
};

class InventoryTest : public ::testing::TestWithParam<InventoryCase> {};

TEST_P(InventoryTest, IsByteExact) {
  const InventoryCase& c = GetParam();
  EXPECT_EQ(build_inventory(c.masters, c.workers, inventory_settings()).reveal(),
            std::string(k_inventory_head) + c.body);
}

// A password-authenticated node renders the same as a key node, IPv6 hosts are written without
// brackets, empty groups keep their header, and numbering restarts at 1 for each group.
INSTANTIATE_TEST_SUITE_P(
    Shapes, InventoryTest,
    ::testing::Values(
        InventoryCase{"TwoMastersOneWorker",
                      {inventory_node("10.0.0.11", 22),
                       NodeCredentials{"10.0.0.12", 2222, "ubuntu", Password{SecretString("pw")}}},
                      {inventory_node("fd00::21", 22)},
                      "[masters]\n"
                      "master-1 ansible_host=10.0.0.11 ansible_port=22 ansible_user=ubuntu\n"
                      "master-2 ansible_host=10.0.0.12 ansible_port=2222 ansible_user=ubuntu\n"
                      "\n"
                      "[workers]\n"
                      "worker-1 ansible_host=fd00::21 ansible_port=22 ansible_user=ubuntu\n"},
        InventoryCase{"NoWorkers",
                      {inventory_node("node-1.example.com", 65535, "admin")},
                      {},
                      "[masters]\n"
                      "master-1 ansible_host=node-1.example.com ansible_port=65535 "
                      "ansible_user=admin\n"
                      "\n"
                      "[workers]\n"},
        InventoryCase{"NoMastersWorkersRestartAtOne",
                      {},
                      {inventory_node("10.0.0.21", 22), inventory_node("10.0.0.22", 22)},
                      "[masters]\n"
                      "\n"
                      "[workers]\n"
                      "worker-1 ansible_host=10.0.0.21 ansible_port=22 ansible_user=ubuntu\n"
                      "worker-2 ansible_host=10.0.0.22 ansible_port=22 ansible_user=ubuntu\n"}),
    [](const auto& param_info) { return param_info.param.name; });

// The test changes the process environment, so it unsets INSTALLER_RKE2_TOKEN at both ends to
// leave no trace for other tests.
TEST(Rke2TokenTest, VariableWinsOverTheBuiltInDefaultWhichHasTheDocumentedShape) {
  ::unsetenv("INSTALLER_RKE2_TOKEN");
  const std::string built_in(settings::k_default_rke2_token);
  EXPECT_EQ(rke2_token().value.reveal(), built_in);
  EXPECT_EQ(rke2_token().source, Rke2TokenSource::BuiltIn);
  // The built-in default has 28 characters and passes the same check an operator's value must
  // pass.
  EXPECT_EQ(built_in.size(), 28U);
  EXPECT_TRUE(check_rke2_token(SecretString(built_in)).has_value());
  // Each character is a lowercase letter or digit, or a single hyphen that is neither first nor
  // last and not after another hyphen.
  for (std::size_t i = 0; i < built_in.size(); ++i) {
    const char c = built_in[i];
    const bool word_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    const bool joint = c == '-' && i > 0 && i + 1 < built_in.size() && built_in[i - 1] != '-';
    EXPECT_TRUE(word_char || joint) << built_in;
  }
  ::setenv("INSTALLER_RKE2_TOKEN", "", 1);
  EXPECT_EQ(rke2_token().value.reveal(), "");
  EXPECT_EQ(rke2_token().source, Rke2TokenSource::Environment);
  ::setenv("INSTALLER_RKE2_TOKEN", "K10abc::server:0123456789abcdef", 1);
  EXPECT_EQ(rke2_token().value.reveal(), "K10abc::server:0123456789abcdef");
  EXPECT_EQ(rke2_token().source, Rke2TokenSource::Environment);
  // A value that is not UTF-8 is still the operator's, left for check_rke2_token to refuse.
  ::setenv("INSTALLER_RKE2_TOKEN", "K10abc\xff::server:0123456789abcdef", 1);
  EXPECT_EQ(rke2_token().value.reveal(), "K10abc\xff::server:0123456789abcdef");
  EXPECT_EQ(rke2_token().source, Rke2TokenSource::Environment);
  EXPECT_FALSE(check_rke2_token(rke2_token().value).has_value());
  ::unsetenv("INSTALLER_RKE2_TOKEN");
}

// One registry-credential combination crossed with the cloud-init flag and the playbook name.
struct ExtraVarsCase {
  std::string name;
  std::string user;
  std::string password;
  std::optional<bool> cloud_init;
  std::string playbook;
  std::string json;
  std::optional<std::string> harbor_password;  // added to the environment
};

class ExtraVarsTest : public ::testing::TestWithParam<ExtraVarsCase> {};

// The expected environment has HARBOR_PASSWORD first, only when the case names one, and
// SSH_AUTH_SOCK always last.
TEST_P(ExtraVarsTest, JsonAndEnvironment) {
  const ExtraVarsCase& c = GetParam();
  const config::HarborCredentials harbor{"registry.example.com", c.user, SecretString(c.password)};
  EXPECT_EQ(playbook_extra_vars(harbor, c.playbook, c.cloud_init), c.json);
  std::vector<std::pair<std::string, std::string>> expected;
  if (c.harbor_password) expected.emplace_back("HARBOR_PASSWORD", *c.harbor_password);
  expected.emplace_back("SSH_AUTH_SOCK", "/tmp/a/agent.sock");
  EXPECT_EQ(playbook_environment(harbor, "/tmp/a/agent.sock"), expected);
}

constexpr const char* k_cluster = "provision-cluster";
// Every expected JSON starts with the URL and omits the closing brace so cases can append their
// fields.
const std::string k_url_only = R"({"harbor_url":"registry.example.com")";

// harbor_username is added whenever a user or a password is set, even as "". install_rke2 is added
// only for provision-cluster, as the negation of the flag: PasswordOnlyFlagTrue gives
// "harbor_username":"","install_rke2":false. HARBOR_PASSWORD is present whenever a user or
// password is set, even with an empty password.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ExtraVarsTest,
    ::testing::Values(
        ExtraVarsCase{"NoCredentialsFlagUnset", "", "", std::nullopt, k_cluster, k_url_only + "}",
                      std::nullopt},
        ExtraVarsCase{"NoCredentialsFlagTrue", "", "", true, k_cluster,
                      k_url_only + R"(,"install_rke2":false})", std::nullopt},
        ExtraVarsCase{"NoCredentialsFlagFalse", "", "", false, k_cluster,
                      k_url_only + R"(,"install_rke2":true})", std::nullopt},
        ExtraVarsCase{"PasswordOnlyFlagUnset", "", "pw", std::nullopt, k_cluster,
                      k_url_only + R"(,"harbor_username":""})", "pw"},
        ExtraVarsCase{"PasswordOnlyFlagTrue", "", "pw", true, k_cluster,
                      k_url_only + R"(,"harbor_username":"","install_rke2":false})", "pw"},
        ExtraVarsCase{"PasswordOnlyFlagFalse", "", "pw", false, k_cluster,
                      k_url_only + R"(,"harbor_username":"","install_rke2":true})", "pw"},
        ExtraVarsCase{"UserOnlyFlagTrue", "u", "", true, k_cluster,
                      k_url_only + R"(,"harbor_username":"u","install_rke2":false})", ""},
        ExtraVarsCase{"OtherPlaybookNoCredentialsFlagUnset", "", "", std::nullopt, "other",
                      k_url_only + "}", std::nullopt},
        ExtraVarsCase{"OtherPlaybookNoCredentialsFlagTrue", "", "", true, "other", k_url_only + "}",
                      std::nullopt},
        ExtraVarsCase{"OtherPlaybookPasswordFlagTrue", "", "pw", true, "other",
                      k_url_only + R"(,"harbor_username":""})", "pw"},
        ExtraVarsCase{"OtherPlaybookPasswordFlagFalse", "", "pw", false, "other",
                      k_url_only + R"(,"harbor_username":""})", "pw"},
        ExtraVarsCase{"OtherPlaybookUserFlagUnset", "u", "", std::nullopt, "other",
                      k_url_only + R"(,"harbor_username":"u"})", ""},
        ExtraVarsCase{"OtherPlaybookUserFlagFalse", "u", "", false, "other",
                      k_url_only + R"(,"harbor_username":"u"})", ""},
        ExtraVarsCase{"UserOnlyFlagFalse", "u", "", false, k_cluster,
                      k_url_only + R"(,"harbor_username":"u","install_rke2":true})", ""},
        ExtraVarsCase{"UserOnlyFlagUnset", "u", "", std::nullopt, k_cluster,
                      k_url_only + R"(,"harbor_username":"u"})", ""},
        ExtraVarsCase{"OtherPlaybookFlagTrue", "u", "", true, "other",
                      k_url_only + R"(,"harbor_username":"u"})", ""},
        ExtraVarsCase{"OtherPlaybookFlagFalse", "", "", false, "other", k_url_only + "}",
                      std::nullopt},
        ExtraVarsCase{"OtherPlaybookPasswordFlagUnset", "", "pw", std::nullopt, "other",
                      k_url_only + R"(,"harbor_username":""})", "pw"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ExtraVarsTest, EscapesQuotesBackslashesAndControlsAndKeepsNonAscii) {
  const config::HarborCredentials harbor{"a\"b\\c\x01", "\xc3\xa9", SecretString()};
  EXPECT_EQ(playbook_extra_vars(harbor, k_cluster, std::nullopt),
            "{\"harbor_url\":\"a\\\"b\\\\c\\u0001\",\"harbor_username\":\"\xc3\xa9\"}");
}

// The command is ansible-playbook with -i, the playbook, the extra vars and -v. Output goes to the
// run's log file, 1800 seconds become 1800000 ms, the registry password is listed in secrets, and
// no working directory is set.
TEST(PlaybookCommandTest, ArgvLogAndSecrets) {
  const PlaybookRun run{"/s/ansible_work/run/hosts.ini", "/s/ansible_work/run/provision-cluster",
                        "/s/ansible_work/provision-cluster-run.log", R"({"harbor_url":"h"})",
                        std::chrono::seconds(1800)};
  const config::HarborCredentials harbor{"h", "u", SecretString("s3cret")};
  const PlaybookCommand prepared(run, playbook_environment(harbor, "/tmp/a/agent.sock"), "t");
  const process::Command& command = prepared.command();
  EXPECT_EQ(command.program, "ansible-playbook");
  EXPECT_EQ(command.args,
            (std::vector<std::string>{"-i", "/s/ansible_work/run/hosts.ini",
                                      "/s/ansible_work/run/provision-cluster", "--extra-vars",
                                      R"({"harbor_url":"h"})", "-v"}));
  EXPECT_EQ(command.output, process::Output::LogFile);
  EXPECT_EQ(command.log_file, run.log_file);
  EXPECT_EQ(command.time_limit, std::chrono::milliseconds(1800000));
  EXPECT_EQ(command.secrets, std::vector<std::string>{"s3cret"});
  EXPECT_FALSE(command.cwd.has_value());
}

// One valid input of every kind; each row breaks one thing.
struct InputCase {
  std::string name;
  std::string host = "10.0.0.1";
  std::string user = "ubuntu";
  std::string worker_host = "10.0.0.2";
  bool control_plane = true;
  std::string registry_host = "registry.example.com";
  std::string registry_user = "robot$ci";
  std::string known_hosts = "/var/lib/state/known_hosts";
  std::string token = "amber-falcon-472-river-stone";
  std::string error;  // empty: accepted
};

// The user applies only to the master, the control plane can be left empty, and one worker is
// always present so worker hosts are checked too.
Result<void> check_case(const InputCase& c) {
  ClusterCredentials credentials;
  if (c.control_plane)
    credentials.control_plane_nodes.push_back(inventory_node(c.host, 22, c.user));
  credentials.worker_nodes.push_back(inventory_node(c.worker_host, 22));
  const config::HarborCredentials harbor{c.registry_host, c.registry_user, SecretString("pw")};
  return check_playbook_inputs(credentials, harbor, c.known_hosts, SecretString(c.token));
}

class PlaybookInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(PlaybookInputTest, AcceptsOrRefusesWithItsMessage) {
  const InputCase& c = GetParam();
  const Result<void> result = check_case(c);
  // An empty error string marks an accepted row.
  if (c.error.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error().chain();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(), c.error);
  }
}

// With no rule the host is expected to pass; otherwise the message names master-1 and the quoted
// host.
InputCase host_case(std::string name, std::string host, std::string rule = {}) {
  InputCase c;
  c.name = std::move(name);
  c.host = std::move(host);
  if (!rule.empty()) {
    c.error = "Node master-1 has an unusable host " + debug_quote(c.host) +
              " for the Ansible inventory: " + rule;
  }
  return c;
}

// Reason given for hosts that are not address or host-name shaped, such as blanks, "@" or empty
// text.
constexpr const char* k_not_a_name = "it is neither an IP address nor a host name";
// Reason given for hosts Ansible would read as numbers or constants rather than text.
constexpr const char* k_not_text = "Ansible would read it as a number or a constant";

// Every refused user gets the same message, whatever rule it breaks.
InputCase user_case(std::string name, std::string user, bool accepted = false) {
  InputCase c;
  c.name = std::move(name);
  c.user = std::move(user);
  if (!accepted) {
    c.error = "Node master-1 has an unusable user " + debug_quote(c.user) +
              " for the Ansible inventory: a user name is 1-64 letters, digits and \"._@-\", "
              "starts with a letter or \"_\", and is not True, False or None";
  }
  return c;
}

// The path is quoted through utf8_lossy so the invalid UTF-8 row still gets a printable message.
InputCase path_case(std::string name, std::string path, bool accepted = false) {
  InputCase c;
  c.name = std::move(name);
  c.known_hosts = std::move(path);
  if (!accepted) {
    c.error = "The known-hosts file " + debug_quote(utf8_lossy(c.known_hosts)) +
              " cannot be passed to Ansible's SSH options: use only letters, digits and "
              "\"/._-+,@:~\" (choose another --state-path)";
  }
  return c;
}

// Every registry row expects a refusal; the host is blamed when it has "{", otherwise the user, as
// in RegistryUserComment.
InputCase registry_case(std::string name, std::string host, std::string user) {
  InputCase c;
  c.name = std::move(name);
  c.registry_host = std::move(host);
  c.registry_user = std::move(user);
  const bool host_bad = c.registry_host.find('{') != std::string::npos;
  c.error = std::string("The registry ") + (host_bad ? "host " : "user name ") +
            debug_quote(host_bad ? c.registry_host : c.registry_user) +
            " contains a template marker (\"{{\", \"{%\" or \"{#\"), which Ansible would evaluate";
  return c;
}

constexpr const char* k_token_error =
    "INSTALLER_RKE2_TOKEN is not a usable join token: it needs 16-255 characters, an ASCII letter "
    "first, then letters, digits, \"-\", \"_\", \".\" or \":\"";

// Every refused token gets the same message, whatever rule it breaks.
InputCase token_case(std::string name, std::string token, bool accepted = false) {
  InputCase c;
  c.name = std::move(name);
  c.token = std::move(token);
  if (!accepted) c.error = k_token_error;
  return c;
}

// Edges traced by the rows: tokens of 15 and 256 characters are refused and 16 is accepted; users
// of 64 pass and 65 fail; "123" is accepted while "00" and "1.50" are not. An empty control plane
// is refused here, though execute accepts it. The worker "0b1" is reported under worker-1.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlaybookInputTest,
    ::testing::Values(
        InputCase{.name = "Valid", .error = ""}, host_case("Ipv6Loopback", "::1"),
        host_case("HostName", "node-1.example.com"), host_case("PlainInteger", "123"),
        host_case("Exponent", "1e5", k_not_text), host_case("Hex", "0x10", k_not_text),
        host_case("LeadingZero", "00", k_not_text), host_case("Float", "1.50", k_not_text),
        host_case("Imaginary", "7j", k_not_text), host_case("Complex", "1-2j", k_not_text),
        host_case("NoneConstant", "None", k_not_text), host_case("Blank", "a b", k_not_a_name),
        host_case("UserAtHost", "x@10.0.0.1", k_not_a_name), host_case("Empty", "", k_not_a_name),
        user_case("UserBlank", "a b"),
        user_case("UserInjection", "x ansible_ssh_common_args='-o ProxyCommand=id'"),
        user_case("UserTrue", "True"), user_case("UserDigitFirst", "1ab"),
        user_case("UserTooLong", std::string(65, 'a')), user_case("UserEmpty", ""),
        user_case("UserEmail", "john@corp.example", true),
        user_case("UserUnderscore", "_svc.user-1", true),
        user_case("User64", std::string(64, 'a'), true),
        path_case("PathBlank", "/var/lib/my state/known_hosts"),
        path_case("PathPercent", "/var/lib/%d/known_hosts"),
        path_case("PathDollar", "/var/lib/$HOME/known_hosts"),
        path_case("PathQuote", "/var/lib/it's/known_hosts"),
        path_case("PathBrace", "/var/lib/{x}/known_hosts"),
        path_case("PathInvalidUtf8", "/var/lib/\xff/known_hosts"),
        path_case("PathNonAscii", "/var/lib/\xc3\xa9@,+:~/known_hosts", true),
        registry_case("RegistryHostExpression", "{{ lookup('pipe', 'id') }}", "robot"),
        registry_case("RegistryHostStatement", "reg{%x", "robot"),
        registry_case("RegistryUserComment", "registry.example.com", "a{#b"),
        token_case("TokenEmpty", ""), token_case("TokenDigits", "12345678901234567890"),
        token_case("TokenShort", "abcdefghijklmno"), token_case("TokenBlank", "abcdefgh ijklmnopq"),
        token_case("TokenLong", "a" + std::string(255, 'b')),
        token_case("TokenServerForm", "K10abcdef0123::server:0123456789abcdef", true),
        token_case("Token16", "abcdefghijklmnop", true),
        InputCase{.name = "NoControlPlane",
                  .control_plane = false,
                  .error = "No control-plane nodes in cluster credentials: the cluster playbook "
                           "needs at least one"},
        InputCase{.name = "WorkerChecked",
                  .worker_host = "0b1",
                  .error = "Node worker-1 has an unusable host \"0b1\" for the Ansible inventory: "
                           "Ansible would read it as a number or a constant"}),
    [](const auto& param_info) { return param_info.param.name; });

// Only the refusal text is probed, for a mention of TMPDIR pointing the operator at where the
// socket directory comes from.
TEST(AgentSocketPathTest, NamesTmpdir) {
  EXPECT_TRUE(check_agent_socket_path("/tmp/wqo-ssh-agent-Ab12Cd/agent.sock").has_value());
  const Result<void> refused = check_agent_socket_path("/tmp/my dir/agent.sock");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().chain().find("TMPDIR"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
