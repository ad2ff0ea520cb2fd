// The k8s step of the built binary: its nodes are a real sshd on 127.0.0.1 and ::1, the tool
// check and the playbook run meet the stand-in ansible and ansible-playbook found on PATH.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "test_keys.h"
#include "testing/full_install_yaml.h"
#include "testing/sshd_fixture.h"
#include "testing/stand_in.h"

namespace tessaly {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view k_registry_password = "e2e-registry-password-51c9";
constexpr std::string_view k_join_token = "e2e-join-token-4f1b-77a0";

// The last `count` lines of `text`.
std::string closing_lines(const std::string& text, int count) {
  std::size_t start = text.size();
  for (int seen = 0; start > 0;) {
    if (text[start - 1] == '\n' && ++seen > count) break;
    --start;
  }
  return text.substr(start);
}

class K8sStepE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    m_ipv6 = testing::ipv6_loopback_available();
    testing::Sshd::Options options;
    options.authorized_keys.push_back(ssh::test_keys::key_text("ed25519.pub"));
    if (m_ipv6) options.extra_config.push_back("ListenAddress ::1");
    std::string error;
    m_sshd = testing::Sshd::start(options, error);
    if (m_sshd == nullptr) GTEST_SKIP() << error;
  }

  // One control-plane node on 127.0.0.1 and, where IPv6 is on, one worker on ::1, both the
  // test sshd, logged in to with the test key as the current user.
  std::string config() const {
    std::string nodes = fmt::format(
        "    control_plane_nodes:\n      - hostname: 127.0.0.1\n        ssh_port: {}\n"
        "    worker_nodes:\n",
        m_sshd->port());
    if (m_ipv6) {
      nodes += fmt::format("      - hostname: \"::1\"\n        ssh_port: {}\n", m_sshd->port());
    } else {
      nodes += "      []\n";
    }
    return k8s_installation_config(m_sshd->user(), ssh::test_keys::key_path("ed25519"), "[vm, k8s]",
                                   nodes);
  }

  // The inventory the run wrote for these nodes, given its agent socket.
  std::string inventory(const std::string& agent_socket) const {
    std::string text = fmt::format(
        "[all:vars]\nansible_connection=ssh\nansible_ssh_common_args='-o "
        "StrictHostKeyChecking=accept-new -o UserKnownHostsFile=\"{}\" -o "
        "IdentityAgent=\"{}\"'\nrke2_token={}\n\n[masters]\nmaster-1 ansible_host=127.0.0.1 "
        "ansible_port={} ansible_user={}\n\n[workers]\n",
        (state() / "known_hosts").native(), agent_socket, k_join_token, m_sshd->port(),
        m_sshd->user());
    if (m_ipv6) {
      text += fmt::format("worker-1 ansible_host=::1 ansible_port={} ansible_user={}\n",
                          m_sshd->port(), m_sshd->user());
    }
    return text;
  }

  // A cloud configuration of the shared test cloud running `steps` ("[vm, k8s]") with `masters`
  // control-plane machines, logging in as the sshd's user with the key at `key`.
  std::string cloud_config(std::string_view key, std::string_view steps, int masters = 1) const {
    return e2e_settings_yaml(m_sshd->user(), key) + fmt::format("install_steps: {}\n", steps) +
           testing::full_install_yaml(masters, 1, "e2e");
  }

  struct StandIns {
    testing::StandIn playbook;
    testing::StandIn terraform;
  };
  // In the test's bin folder: ansible answering its version, an ansible-playbook that succeeds,
  // and a terraform whose apply fails (a vm stage that runs ends with exit 65).
  StandIns install_stand_ins() const {
    const auto ansible = testing::StandIn::install(bin(), "ansible");
    ansible.set_scenario(
        {{"rules", {{{"args", {"--version"}}, {"stdout", "ansible [core 2.16.3]\n"}}}}});
    StandIns stand_ins{testing::StandIn::install(bin(), "ansible-playbook"),
                       testing::StandIn::install(bin(), "terraform")};
    stand_ins.playbook.set_scenario({{"rules", {{{"args", nlohmann::json::array()}}}}});
    stand_ins.terraform.set_scenario(
        {{"rules",
          {{{"args", {"init"}}},
           {{"args", {"plan"}}, {"write_files", {{"tfplan", "plan"}}}},
           {{"args", {"apply"}}, {"stderr", "Error: quota exceeded\n"}, {"exit", 1}},
           {{"args", nlohmann::json::array()}}}}});
    return stand_ins;
  }

  // The installer on `config` from a fresh state with no terraform calls recorded, the stand-ins
  // first on PATH, the registry and cloud passwords set, `env` added and `args` appended.
  process::Outcome run_config(const std::string& config,
                              std::vector<std::pair<std::string, std::string>> env = {},
                              const std::vector<std::string>& args = {}) {
    std::filesystem::remove_all(state());
    std::filesystem::remove(bin() / "terraform.calls.jsonl");
    write(m_cwd / "k8s.yaml", config);
    env.insert(env.end(), {{"PATH", bin().native() + ":/usr/bin:/bin"},
                           {"INSTALLER_HARBOR_PASSWORD", std::string(k_registry_password)},
                           {"VIRTUOZZO_PASSWORD", "e2e-cloud-password"}});
    std::vector<std::string> argv = {"--ignore-update", "--state-path", state().native(), "-c",
                                     "k8s.yaml"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(k_installer, std::move(argv), std::move(env));
  }

  std::filesystem::path bin() const { return m_dir->path() / "bin"; }

  // A run refused before any step: no step started, no node logged in to, no machine made.
  static void expect_no_step_ran(const std::string& output, const StandIns& stand_ins) {
    EXPECT_THAT(output, Not(HasSubstr("Successfully connected")));
    EXPECT_THAT(output, Not(HasSubstr(" started")));
    EXPECT_TRUE(stand_ins.terraform.calls().empty());
  }

  bool m_ipv6 = false;
  std::unique_ptr<testing::Sshd> m_sshd;
};

TEST_F(K8sStepE2eTest, NodesAreCheckedThenThePlaybookRunsWithTheGeneratedInputs) {
  struct Case {
    int playbook_exit;
    int installer_exit;
    std::string closing;  // in the installer's closing lines
  };
  const std::vector<Case> cases = {
      {0, 0, "Kubernetes cluster provisioning completed successfully!"},
      {2, 66,
       "Installation failed: kubernetes provisioning: Ansible playbook execution failed with exit "
       "code: Some(2). Check the logs at "},
  };
  const auto bin = m_dir->path() / "bin";
  const auto ansible = testing::StandIn::install(bin, "ansible");
  ansible.set_scenario(
      {{"rules", {{{"args", {"--version"}}, {"stdout", "ansible [core 2.16.3]\n"}}}}});
  const auto playbook = testing::StandIn::install(bin, "ansible-playbook");
  write(m_cwd / "k8s.yaml", config());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.playbook_exit);
    std::filesystem::remove_all(state());
    std::filesystem::remove(bin / "ansible-playbook.calls.jsonl");
    playbook.set_scenario({{"record_env", {"HARBOR_PASSWORD", "SSH_AUTH_SOCK"}},
                           {"record_arg_files", {2}},
                           {"rules",
                            {{{"args", nlohmann::json::array()},
                              {"stdout", "PLAY RECAP\n"},
                              {"exit", c.playbook_exit}}}}});

    const auto outcome =
        run(k_installer, {"--ignore-update", "--state-path", state().native(), "-c", "k8s.yaml"},
            {{"PATH", bin.native() + ":/usr/bin:/bin"},
             {"INSTALLER_HARBOR_PASSWORD", std::string(k_registry_password)},
             {"INSTALLER_RKE2_TOKEN", std::string(k_join_token)}});
    const std::string output = outcome.stdout_text + outcome.stderr_text;
    EXPECT_EQ(outcome.exit_code, c.installer_exit) << output;
    EXPECT_THAT(output, HasSubstr("Executor: Provision Virtual Machines omitted"));
    EXPECT_THAT(output,
                HasSubstr(fmt::format("Successfully connected to {}@127.0.0.1", m_sshd->user())));
    if (m_ipv6) {
      EXPECT_THAT(output,
                  HasSubstr(fmt::format("Successfully connected to {}@::1", m_sshd->user())));
    }
    EXPECT_THAT(closing_lines(outcome.stderr_text, 6), HasSubstr(c.closing));
    EXPECT_THAT(output, Not(HasSubstr(k_registry_password)));
    EXPECT_THAT(output, Not(HasSubstr(k_join_token)));

    // One call, with the inventory, the playbook and the registry given as the run built them.
    const auto calls = playbook.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& argv = calls[0]["argv"];
    ASSERT_EQ(argv.size(), 7u) << argv;
    const std::filesystem::path inventory_path = argv[2].get<std::string>();
    const std::filesystem::path run_dir = inventory_path.parent_path();
    EXPECT_EQ(run_dir.parent_path(), state() / "ansible_work");
    EXPECT_THAT(run_dir.filename().native(),
                ::testing::MatchesRegex("ansible-work-provision-cluster[A-Za-z0-9]{6}"));
    EXPECT_EQ(argv,
              nlohmann::json({"ansible-playbook", "-i", inventory_path.native(),
                              (run_dir / "provision-cluster").native(), "--extra-vars",
                              R"({"harbor_url":"registry.e2e.test","harbor_username":"robot$e2e"})",
                              "-v"}));
    const std::string socket = calls[0]["env"]["SSH_AUTH_SOCK"].get<std::string>();
    EXPECT_EQ(calls[0]["env"]["HARBOR_PASSWORD"], k_registry_password);
    EXPECT_EQ(calls[0]["files"][inventory_path.native()],
              nlohmann::json({{"mode", "600"}, {"content", inventory(socket)}}));

    // The run directory (inventory with its token) is gone; the log with the output is kept.
    EXPECT_FALSE(std::filesystem::exists(run_dir));
    EXPECT_EQ(slurp(state() / "ansible_work" /
                    fmt::format("provision-cluster-{}.log", run_dir.filename().native())),
              "PLAY RECAP\n");
  }
}

// Whether one of `calls` ran `subcommand`.
bool ran(const std::vector<nlohmann::json>& calls, std::string_view subcommand) {
  return std::any_of(calls.begin(), calls.end(), [&](const nlohmann::json& call) {
    return call["argv"].size() > 1 && call["argv"][1] == subcommand;
  });
}

// A PuTTY key logs in to the nodes but the agent Ansible uses cannot serve it: a run that will
// install RKE2 refuses it before any step (no login, no machine, no playbook); a run that stops
// at `vm` does not use the agent and keeps accepting it: its vm stage runs.
TEST_F(K8sStepE2eTest, PuttyKeyIsRefusedBeforeAnyStepOnlyWhenRke2WillBeInstalled) {
  const std::string key = ssh::test_keys::key_path("ed25519_ppk");
  const std::string nodes = fmt::format(
      "    control_plane_nodes:\n      - hostname: 127.0.0.1\n        ssh_port: {}\n"
      "    worker_nodes: []\n",
      m_sshd->port());
  struct Case {
    std::string name;
    std::string config;
    int exit_code;  // 64: refused before any step
  };
  const std::vector<Case> cases = {
      {"NodesOfTheConfiguration", k8s_installation_config(m_sshd->user(), key, "[vm, k8s]", nodes),
       64},
      {"CloudMachines", cloud_config(key, "[vm, k8s]"), 64},
      {"VmStepOnly", cloud_config(key, "[vm]"), 65},
  };
  const StandIns stand_ins = install_stand_ins();
  const std::string warning = fmt::format(
      "The SSH private key {0} is a PuTTY key file, which the SSH agent for Ansible "
      "cannot serve: convert it with `puttygen {0} -O private-openssh-new -o "
      "{0}_openssh` and set settings.ssh.private_key to the new file",
      key);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run_config(c.config);
    const std::string output = outcome.stdout_text + outcome.stderr_text;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << output;
    if (c.exit_code == 64) {
      EXPECT_THAT(output, HasSubstr(warning));
      EXPECT_THAT(closing_lines(outcome.stderr_text, 3),
                  HasSubstr("configuration error: SshPrivateKeyUnusableByAgent(\"" + key + "\")"));
      expect_no_step_ran(output, stand_ins);
    } else {
      EXPECT_THAT(output, Not(HasSubstr("PuTTY")));
      EXPECT_THAT(output, Not(HasSubstr("configuration error")));
      EXPECT_THAT(
          closing_lines(outcome.stderr_text, 6),
          HasSubstr("Installation failed: vm provisioning: Terraform apply failed. See log: "));
      EXPECT_TRUE(ran(stand_ins.terraform.calls(), "apply"));
    }
  }
  EXPECT_TRUE(stand_ins.playbook.calls().empty());
}

// A join token, configured nodes or a registry user name that the RKE2 step's own checks would
// refuse are refused before any step: in a cloud before terraform creates the machines, with
// configured nodes before any login. A set token is the operator's whatever its form (empty, not
// UTF-8), never replaced by the built-in one, and never shown.
TEST_F(K8sStepE2eTest, NodesAndJoinTokenTheInventoryCannotHoldAreRefusedBeforeAnyStep) {
  const std::string key = ssh::test_keys::key_path("ed25519");
  const std::string no_control_plane = fmt::format(
      "    control_plane_nodes: []\n    worker_nodes:\n      - hostname: 127.0.0.1\n"
      "        ssh_port: {}\n",
      m_sshd->port());
  const std::string token_warning =
      "INSTALLER_RKE2_TOKEN is not a usable join token: it needs 16-255 characters, an ASCII "
      "letter first, then letters, digits, \"-\", \"_\", \".\" or \":\"";
  struct Case {
    std::string name;
    std::string config;
    std::string token;
    std::string warning;
    std::vector<std::string> args = {};
  };
  const std::vector<Case> cases = {
      {"CloudTokenTooShort", cloud_config(key, "[vm, k8s]"), "K10-short", token_warning},
      {"CloudTokenEmpty", cloud_config(key, "[vm, k8s]"), "", token_warning},
      {"CloudTokenNotUtf8", cloud_config(key, "[vm, k8s]"), "K10abc\xff::server:0123456789abcdef",
       token_warning},
      {"NoControlPlaneNode",
       k8s_installation_config(m_sshd->user(), key, "[vm, k8s]", no_control_plane),
       std::string(k_join_token),
       "No control-plane nodes in cluster credentials: the cluster playbook needs at least one"},
      {"RegistryUserFromTheOption",
       config(),
       std::string(k_join_token),
       "The registry user name \"{{x}}\" from --harbor-username contains a template marker "
       "(\"{{\", \"{%\" or \"{#\"), which Ansible would evaluate",
       {"--harbor-username", "{{x}}"}},
  };
  const StandIns stand_ins = install_stand_ins();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run_config(c.config, {{"INSTALLER_RKE2_TOKEN", c.token}}, c.args);
    const std::string output = outcome.stdout_text + outcome.stderr_text;
    EXPECT_EQ(outcome.exit_code, 64) << output;
    EXPECT_THAT(output, HasSubstr(c.warning));
    EXPECT_THAT(closing_lines(outcome.stderr_text, 3),
                HasSubstr("configuration error: InvalidConfiguration"));
    expect_no_step_ran(output, stand_ins);
    if (!c.token.empty()) {
      EXPECT_THAT(output, Not(HasSubstr(c.token)));
    }
    EXPECT_THAT(output, Not(HasSubstr("built-in RKE2 join token")));
  }
  EXPECT_TRUE(stand_ins.playbook.calls().empty());
}

// A cloud without control-plane machines cannot get RKE2: a run that will install it refuses the
// configuration before terraform creates (and bills) any machine; a run of the vm step alone
// keeps accepting it.
TEST_F(K8sStepE2eTest, CloudWithoutControlPlaneMachineIsRefusedOnlyWhenRke2WillBeInstalled) {
  const std::string config = cloud_config(ssh::test_keys::key_path("ed25519"), "[vm, k8s]", 0);
  const StandIns stand_ins = install_stand_ins();

  const auto refused = run_config(config, {{"INSTALLER_RKE2_TOKEN", std::string(k_join_token)}});
  const std::string refused_output = refused.stdout_text + refused.stderr_text;
  EXPECT_EQ(refused.exit_code, 64) << refused_output;
  EXPECT_THAT(refused_output,
              HasSubstr("infrastructure.vm_config.master_count is 0: installing RKE2 needs at "
                        "least one control-plane machine; set it to 1 or more, or run only the vm "
                        "step (--only vm)"));
  EXPECT_THAT(closing_lines(refused.stderr_text, 3),
              HasSubstr("configuration error: InvalidConfiguration"));
  expect_no_step_ran(refused_output, stand_ins);

  const auto vm_only = run_config(config, {}, {"--only", "vm"});
  const std::string vm_output = vm_only.stdout_text + vm_only.stderr_text;
  EXPECT_EQ(vm_only.exit_code, 65) << vm_output;
  EXPECT_THAT(vm_output, Not(HasSubstr("master_count is 0")));
  EXPECT_THAT(vm_output, Not(HasSubstr("configuration error")));
  EXPECT_THAT(closing_lines(vm_only.stderr_text, 6),
              HasSubstr("Installation failed: vm provisioning: Terraform apply failed. See log: "));
  EXPECT_TRUE(ran(stand_ins.terraform.calls(), "apply"));
  EXPECT_TRUE(stand_ins.playbook.calls().empty());
}

}  // namespace
}  // namespace tessaly
