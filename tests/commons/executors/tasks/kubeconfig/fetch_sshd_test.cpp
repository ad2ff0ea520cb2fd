// The fetch against a real sshd whose forced command plays the node: it records the command it
// was asked to run and answers with the files the test writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "commons/ssh/test_keys.h"
#include "node_kubeconfig.h"
#include "testing/kubectl.h"
#include "testing/sshd_suite.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The ForceCommand script runs in place of every command. It writes SSH_ORIGINAL_COMMAND to
// last-command and copies the stdout and stderr files to its outputs. It then either kills itself
// with SIGKILL when a "killed" file exists, so no exit status reaches the client, or exits with
// the number in the status file.
constexpr std::string_view k_node_script = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s' "$SSH_ORIGINAL_COMMAND" > "$dir/last-command"
cat "$dir/stdout"
cat "$dir/stderr" >&2
if [ -e "$dir/killed" ]; then kill -9 $$; fi
exit "$(cat "$dir/status")"
)sh";

// Owns the temporary directory holding the script and its answer files. The constructor seeds an
// empty successful answer, so a session never meets missing files.
class NodeDir {
 public:
  NodeDir() {
    const fs::path script = path() / "node.sh";
    testing::write_text(script, std::string(k_node_script));
    // owner_all replaces all permission bits, leaving the script readable, writable and executable
    // by its owner only.
    fs::permissions(script, fs::perms::owner_all);
    answer("", "", 0);
  }
  const fs::path& path() const { return m_tree.path(); }
  // Overwrites all three answer files; the "killed" marker is created and removed by the tests
  // themselves.
  void answer(const std::string& out, const std::string& err, int status) const {
    testing::write_text(path() / "stdout", out);
    testing::write_text(path() / "stderr", err);
    testing::write_text(path() / "status", std::to_string(status));
  }

 private:
  testing::TempTree m_tree{"kubeconfig-node"};
};

class FetchOverSsh : public testing::SshdSuite<FetchOverSsh> {
 public:
  // The sshd accepts only the ed25519 test key and forces every session through node.sh. The
  // command the fetch sends therefore reaches the script only as SSH_ORIGINAL_COMMAND.
  static testing::Sshd::Options sshd_options() {
    testing::Sshd::Options options;
    options.authorized_keys.push_back(ssh::test_keys::key_text("ed25519.pub"));
    options.extra_config.push_back("ForceCommand " + (s_node.path() / "node.sh").string());
    return options;
  }

 protected:
  // Each call builds a new SshManager whose known_hosts file lives in this test's tree.
  FetchResult<FetchedCluster> fetch(bool merge) {
    const auto& sshd = *s_sshd;
    ssh::SshManager manager(ssh::test_keys::identity(sshd.user(), "ed25519"),
                            m_tree.path() / "known_hosts");
    const FetchNode node{
        .hostname = sshd.address(), .ssh_port = sshd.port(), .ssh_user = "ignored"};
    const FetchOptions options{.merge = merge,
                               .state_dir = m_tree.path() / "state",
                               .where = {.home = m_tree.path() / "home"}};
    return fetch_kubeconfig_from_node(
        node, options, [&](std::string_view host, std::uint16_t port, std::string_view command) {
          // Every command gets a 30-second deadline and no stop token.
          return manager.run_command(
              host, port, command,
              {.stop = {},
               .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30)});
        });
  }

  // Static so it exists before sshd_options builds the suite's sshd; being shared, each test
  // writes its answer before fetching.
  static inline NodeDir s_node;
  testing::TempTree m_tree{"kubeconfig-fetch-ssh"};
};

TEST_F(FetchOverSsh, MergesOrKeepsWhatTheNodeServes) {
  s_node.answer(test::node_kubeconfig("https://127.0.0.1:6443"), "", 0);
  for (const bool merge : {true, false}) {
    auto fetched = fetch(merge);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().debug_string();
    // keep() leaves the written file in place after `fetched` is replaced in the next iteration.
    fetched->saved.keep();
    EXPECT_EQ(testing::read_text(s_node.path() / "last-command"),
              "sudo cat /etc/rancher/rke2/rke2.yaml");
    // The server host in the record is the sshd's address, with the port 6443 from the node's
    // kubeconfig.
    EXPECT_EQ(fetched->record.server_url, "https://" + s_sshd->address() + ":6443");
    const fs::path written = merge ? m_tree.path() / "home" / ".kube" / "config"
                                   : m_tree.path() / "state" / "kubeconfig.yaml";
    const auto& file =
        std::get<config::KubernetesAuthMethod::KubeconfigFile>(fetched->record.auth_method.value);
    EXPECT_EQ(file.path, written);
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600);
    // Without kubectl, only the kubectl view checks are skipped; the checks above still run.
    if (!testing::kubectl_available()) continue;
    const auto view = testing::kubectl_config_view(written);
    EXPECT_EQ(view["current-context"], "default");
    EXPECT_EQ(view["clusters"][0]["cluster"]["server"], fetched->record.server_url);
  }
}

TEST_F(FetchOverSsh, AFailedCommandReportsItsStatusAndStandardError) {
  struct Case {
    int status;
    bool killed;
    std::string chain;
  };
  // In the killed case the status file's 0 is never used: the process dies by signal, so the exit
  // code is reported as None.
  const Case cases[] = {
      {1, false,
       "I/O error: Failed to fetch kubeconfig from remote node. Exit code: Some(1)\nstderr: "
       "cat: /etc/rancher/rke2/rke2.yaml: No such file or directory\n"},
      {0, true,
       "I/O error: Failed to fetch kubeconfig from remote node. Exit code: None\nstderr: "
       "cat: /etc/rancher/rke2/rke2.yaml: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    s_node.answer("", "cat: /etc/rancher/rke2/rke2.yaml: No such file or directory\n", c.status);
    if (c.killed) testing::write_text(s_node.path() / "killed", "");
    const auto fetched = fetch(true);
    // Removed right after the fetch so later sessions exit normally.
    fs::remove(s_node.path() / "killed");
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetch_error_into_general_error(fetched.error()).chain(), c.chain);
    // fetch(true) merges, so a failure must leave home absent.
    EXPECT_FALSE(fs::exists(m_tree.path() / "home"));
  }
}

}  // namespace
}  // namespace tessaly
