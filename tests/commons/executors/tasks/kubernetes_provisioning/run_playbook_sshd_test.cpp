// The RKE2 step with Debian's real ansible-playbook and a small test playbook in place of the
// cluster playbook, against a real sshd: the generated inventory, extra variables, environment
// and our agent carry a whole run, and the shared known_hosts makes Ansible refuse a node whose
// host key changed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/kubernetes_provisioning/run_ansible_playbooks.h"
#include "commons/ssh/ssh_manager.h"
#include "platform/process/path_lookup.h"
#include "test_keys.h"
#include "testing/child_process.h"
#include "testing/sshd_fixture.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Exported as INSTALLER_RKE2_TOKEN in main, and the playbook asserts rke2_token equals it, so a
// run passes only if the step carries that variable through to Ansible.
constexpr const char* k_test_token = "test-join-token-0123456789";

// Asserts on what the run received, then runs a command on each node.
std::string test_playbook(std::uint16_t port) {
  // The result is YAML, so its indentation matters. The password is read from HARBOR_PASSWORD in
  // the environment, which the step must set. The test sets rke2_cloud_init_enabled, and the
  // playbook expects install_rke2 to be false. The two nodes must appear as master-1 and worker-1,
  // and ansible_port must equal the sshd port.
  return "- hosts: all\n"
         "  gather_facts: false\n"
         "  vars:\n"
         "    harbor_password: \"{{ lookup('env', 'HARBOR_PASSWORD') }}\"\n"
         "  tasks:\n"
         "    - name: Check the inputs\n"
         "      ansible.builtin.assert:\n"
         "        that:\n"
         "          - harbor_url == 'registry.example.com'\n"
         "          - harbor_username == 'robot'\n"
         "          - harbor_password == 's3cret'\n"
         "          - not (install_rke2 | bool)\n"
         "          - rke2_token == '" +
         std::string(k_test_token) +
         "'\n"
         "          - groups['masters'] == ['master-1']\n"
         "          - groups['workers'] == ['worker-1']\n"
         "          - ansible_port | int == " +
         std::to_string(port) +
         "\n"
         "    - ansible.builtin.command: echo ok\n"
         "      register: echoed\n"
         "    - ansible.builtin.assert:\n"
         "        that: echoed.stdout == 'ok'\n";
}

class RealPlaybookRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails where ansible-playbook is not on PATH. The agents directory is
    // created up front so the later fs::is_empty check has a directory to read.
    if (!process::find_executable("ansible-playbook")) GTEST_SKIP() << "no ansible-playbook";
    fs::create_directories(agents());
  }

  // Port 0 lets the fixture choose a port. Passing an earlier port brings up a server on the same
  // address and port for the changed-key case. The sftp subsystem lets Ansible copy its module
  // files. ADD_FAILURE is used because ASSERT cannot return from a function that returns a value;
  // callers assert on the returned pointer.
  std::unique_ptr<testing::Sshd> start_sshd(std::uint16_t port = 0) {
    testing::Sshd::Options options;
    options.authorized_keys.push_back(ssh::test_keys::key_text("ed25519.pub"));
    options.extra_config.push_back("Subsystem sftp internal-sftp");
    options.port = port;
    std::string error;
    auto sshd = testing::Sshd::start(options, error);
    if (!sshd) ADD_FAILURE() << error;
    return sshd;
  }

  fs::path state() const { return m_temp.path() / "state"; }
  fs::path agents() const { return m_temp.path() / "agents"; }

  Result<void> run(const testing::Sshd& sshd, std::string& log_text) {
    config::Config config;
    config.settings.ssh = ssh::test_keys::identity(sshd.user(), "ed25519");
    config.settings.harbor =
        config::HarborConfig{"registry.example.com", "robot", SecretString("s3cret")};
    InstallContext ctx(std::move(config), state());
    ctx.state.credentials = ClusterCredentials{
        {NodeCredentials{"127.0.0.1", sshd.port(), sshd.user(), PrivateKeyPath{"/k"}}},
        {NodeCredentials{"localhost", sshd.port(), sshd.user(), PrivateKeyPath{"/k"}}}};
    ctx.state.rke2_cloud_init_enabled = true;
    ssh::SshManager::Settings settings;
    settings.agent_base_dir = agents();
    // known_hosts sits under state(), which both runs in a test share, so the second run checks
    // against the key the first run recorded.
    ctx.ssh = std::make_unique<ssh::SshManager>(ctx.config.settings.ssh, state() / "known_hosts",
                                                settings);
    AnsiblePlaybookExecutor step("provision-cluster", test_playbook(sshd.port()),
                                 {std::chrono::minutes(4)});
    Result<void> result = step.execute(ctx, {});
    log_text.clear();
    // Every entry left in ansible_work must be a regular file. The .log file's text is kept for
    // the caller, and all entries are removed so a later run's log is the only one there.
    for (const auto& entry : fs::directory_iterator(state() / "ansible_work")) {
      EXPECT_TRUE(entry.is_regular_file()) << "left behind: " << entry.path();
      if (entry.path().extension() == ".log") log_text = testing::read_text(entry.path());
      fs::remove(entry.path());
    }
    return result;
  }

  testing::TempTree m_temp{"real-playbook"};
};

TEST_F(RealPlaybookRunTest, RunsThroughTheAgentAndRefusesAChangedHostKey) {
  std::uint16_t port = 0;
  {
    // Scoped so this sshd stops at the end of the block, which frees its port for the second
    // server.
    const auto sshd = start_sshd();
    ASSERT_TRUE(sshd);
    port = sshd->port();
    std::string log_text;
    const Result<void> result = run(*sshd, log_text);
    ASSERT_TRUE(result.has_value()) << result.error().chain() << "\n" << log_text;
    EXPECT_NE(log_text.find("PLAY RECAP"), std::string::npos);
    // The Harbor password must not leak into Ansible's log.
    EXPECT_EQ(log_text.find("s3cret"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(agents())) << "the agent was not stopped";
    // ssh-keygen -F exits 0 only when the host is found. The key is stored under the bracketed
    // host and port form because the port is not 22.
    const auto found = testing::run({"ssh-keygen", "-F", "[127.0.0.1]:" + std::to_string(port),
                                     "-f", (state() / "known_hosts").string()});
    EXPECT_EQ(found.exit_code, 0) << found.out << found.err;
  }

  // The same address and port with a new host key.
  const auto changed = start_sshd(port);
  ASSERT_TRUE(changed);
  std::string log_text;
  const Result<void> result = run(*changed, log_text);
  ASSERT_FALSE(result.has_value());
  // ansible-playbook exits 4 when hosts are unreachable, and the step reports that code in this
  // wording.
  EXPECT_TRUE(result.error().chain().starts_with(
      "Ansible playbook execution failed with exit code: Some(4). Check the logs at "))
      << result.error().chain();
  EXPECT_NE(log_text.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << log_text;
}

}  // namespace
}  // namespace tessaly

// Ansible's settings and temporary files under one directory, no ControlPersist masters that
// would outlive the test, and none of the operator's registry or token variables; set before any
// thread exists.
int main(int argc, char** argv) {
  // Holds the home directory for the whole test run; every path set below lives inside it.
  static const tessaly::testing::TempTree home("real-playbook-home");
  const std::string root = home.path().string();
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("ANSIBLE_HOME", (root + "/ansible").c_str(), 1);
  ::setenv("ANSIBLE_LOCAL_TEMP", (root + "/local-tmp").c_str(), 1);
  ::setenv("ANSIBLE_REMOTE_TEMP", (root + "/remote-tmp").c_str(), 1);
  ::setenv("ANSIBLE_SSH_ARGS", "-o ControlMaster=no", 1);
  ::setenv("ANSIBLE_NOCOLOR", "1", 1);
  ::setenv("INSTALLER_RKE2_TOKEN", tessaly::k_test_token, 1);
  // These are cleared so the operator's environment cannot change what the playbook asserts. With
  // ANSIBLE_HOST_KEY_CHECKING and ANSIBLE_CONFIG unset, Ansible keeps its default host key
  // checking, which is what refuses the changed key.
  for (const char* name :
       {"INSTALLER_HARBOR_HOST", "INSTALLER_HARBOR_USERNAME", "INSTALLER_HARBOR_PASSWORD",
        "ANSIBLE_HOST_KEY_CHECKING", "ANSIBLE_CONFIG"}) {
    ::unsetenv(name);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
