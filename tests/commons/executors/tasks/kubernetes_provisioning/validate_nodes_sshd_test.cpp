// Gather cluster credentials, then Validate node connectivity, against one real sshd that
// answers like several nodes: its main port A is a plain node, port B forces "echo hello", C
// prints to stderr and exits 3, D kills its own shell (no exit status); it also listens on ::1.
// A silent listener and a closed port stand for nodes that never answer and that refuse.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/kubernetes_provisioning/create_cluster_settings.h"
#include "commons/executors/tasks/kubernetes_provisioning/validate_nodes.h"
#include "commons/ssh/ssh_manager.h"
#include "commons/ssh/test_keys.h"
#include "testing/log_capture.h"
#include "testing/loopback_server.h"
#include "testing/sshd_suite.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config::KubernetesProvisioningNodeConfig;
using tessaly::test::LogCapture;

// The suite starts the shared s_sshd from sshd_options. The ports chosen there are kept in statics
// so each test can point nodes at them.
class ValidateNodesSshd : public tessaly::testing::SshdSuite<ValidateNodesSshd> {
 public:
  static tessaly::testing::Sshd::Options sshd_options() {
    // ::1 is added as a listen address only when IPv6 loopback exists, so sshd is not asked to
    // bind an address the machine lacks.
    s_ipv6 = tessaly::testing::ipv6_loopback_available();
    s_hello = tessaly::testing::free_loopback_port();
    s_exit3 = tessaly::testing::free_loopback_port();
    s_killed = tessaly::testing::free_loopback_port();
    tessaly::testing::Sshd::Options options;
    options.authorized_keys.push_back(ssh::test_keys::key_text("ed25519.pub"));
    if (s_ipv6) options.extra_config.push_back("ListenAddress ::1");
    options.extra_config.push_back("Subsystem sftp internal-sftp");
    // Each extra port forces its own command. `kill -KILL $$` kills the session's shell, so the
    // session ends with no exit status, which the step reports as exit None.
    for (auto& line : tessaly::testing::extra_ports_config({{s_hello, "echo hello"},
                                                            {s_exit3, "echo oops >&2; exit 3"},
                                                            {s_killed, "kill -KILL $$"}})) {
      options.extra_config.push_back(std::move(line));
    }
    return options;
  }

 protected:
  // Runs both steps on a k8s_installation configuration with these nodes and the test key as
  // the configured identity; the steps' own log lines (the SSH client's lines, which name
  // their target first, are dropped).
  struct Run {
    Result<void> credentials;
    Result<void> validation;
    std::vector<std::string> lines;
    fs::path known_hosts;
  };
  Run run(std::vector<KubernetesProvisioningNodeConfig> masters,
          std::vector<KubernetesProvisioningNodeConfig> workers, ValidateNodesSettings settings,
          std::stop_token stop = {}) {
    // A new state tree on each call keeps one test's known_hosts and credentials from reaching the
    // next.
    m_state = std::make_unique<tessaly::testing::TempTree>("validate-nodes-state");
    config::Config config;
    config.settings.ssh = ssh::test_keys::identity(s_sshd->user(), "ed25519");
    config::Infrastructure::K8sInstallation k8s;
    k8s.kuberenetes_cluster.control_plane_nodes = std::move(masters);
    k8s.kuberenetes_cluster.worker_nodes = std::move(workers);
    config.infrastructure = config::Infrastructure{k8s};
    InstallContext ctx(std::move(config), m_state->path());
    // Captures the log lines of both steps for the whole call.
    const LogCapture log;
    // Braced members are initialised in order, so the credentials step runs before ctx.ssh is read
    // for the known_hosts path. ok() is only a placeholder until validation runs on the next line.
    Run out{ClusterCredentialsExecutor().execute(ctx, {}), ok(), {}, ctx.ssh->known_hosts_path()};
    out.validation = ValidateNodesExecutor(settings).execute(ctx, std::move(stop));
    for (auto& line : log.lines()) {
      // A line is its level, a space, then the text. Text that begins with "user@" is from the SSH
      // client and is dropped. For example, "INFO Validating SSH connection to me@…" is kept,
      // because its text begins with "Validating".
      if (!line.substr(line.find(' ') + 1).starts_with(s_sshd->user() + "@")) {
        out.lines.push_back(std::move(line));
      }
    }
    return out;
  }
  // A missing user makes the step use the configured identity's user, which is why the expected
  // lines show `me` for those nodes.
  static KubernetesProvisioningNodeConfig at(std::string host, std::uint16_t port,
                                             std::optional<std::string> user = std::nullopt) {
    return {std::move(host), port, std::move(user), std::nullopt};
  }

  static inline bool s_ipv6 = false;
  static inline std::uint16_t s_hello = 0;
  static inline std::uint16_t s_exit3 = 0;
  static inline std::uint16_t s_killed = 0;
  std::unique_ptr<tessaly::testing::TempTree> m_state;
};

std::string validating(const std::string& user, const std::string& host, std::uint16_t port) {
  return fmt::format("INFO Validating SSH connection to {}@{}:{}...", user, host, port);
}

std::string failed(const std::string& host, const std::string& reason) {
  return fmt::format("ERROR Node {} validation failed: {}", host, reason);
}

TEST_F(ValidateNodesSshd, EveryNodeIsTriedAndReportedInNodeOrder) {
  const tessaly::test::SilentListener silent;
  // Nothing listens on this free port, so connecting to it is refused.
  const std::uint16_t closed = tessaly::testing::free_loopback_port();
  const std::uint16_t a = s_sshd->port();
  const std::string& me = s_sshd->user();
  std::vector<KubernetesProvisioningNodeConfig> workers = {
      at("127.0.0.1", s_exit3), at("127.0.0.1", s_killed), at("127.0.0.1", closed, "ops")};
  // The ::1 node is added only when the suite also listens there.
  if (s_ipv6) workers.push_back(at("::1", a));
  ValidateNodesSettings settings;
  settings.node_limit = 2s;
  // The silent node comes early: the nodes after it finish first but are reported after it.
  const Run result =
      run({at("127.0.0.1", a, "admin"), at("127.0.0.1", silent.port()), at("127.0.0.1", s_hello)},
          workers, settings);

  ASSERT_TRUE(result.credentials) << result.credentials.error().chain();
  ASSERT_FALSE(result.validation);
  EXPECT_EQ(result.validation.error().chain(), "One or more nodes failed SSH validation");
  // A node's standard error is outside text: its line break shows escaped.
  std::vector<std::string> expected = {
      "INFO Gathering cluster credentials from operator...",
      "INFO Starting validation of all cluster nodes...",
      validating("admin", "127.0.0.1", a),
      "INFO Successfully connected to admin@127.0.0.1",
      validating(me, "127.0.0.1", silent.port()),
      failed("127.0.0.1", "SSH connection to 127.0.0.1 timed out after 10 seconds"),
      validating(me, "127.0.0.1", s_hello),
      failed("127.0.0.1", "SSH command on 127.0.0.1 returned unexpected output: hello"),
      validating(me, "127.0.0.1", s_exit3),
      failed("127.0.0.1", "SSH command on 127.0.0.1 failed (exit Some(3)): oops\\n"),
      validating(me, "127.0.0.1", s_killed),
      failed("127.0.0.1", "SSH command on 127.0.0.1 failed (exit None): "),
      validating("ops", "127.0.0.1", closed),
      failed("127.0.0.1", fmt::format("SSH connection to ops@127.0.0.1 failed: failed to connect: "
                                      "{}@127.0.0.1:{}: Connection refused (os error 111)",
                                      me, closed))};
  if (s_ipv6) {
    expected.push_back(validating(me, "::1", a));
    expected.push_back(fmt::format("INFO Successfully connected to {}@::1", me));
  }
  // Compared as a whole, so both the order of the lines and the absence of any extra line are
  // checked.
  EXPECT_EQ(result.lines, expected);
}

// A node listed twice is checked twice at once; its key is still recorded once.
TEST_F(ValidateNodesSshd, PassingNodesRecordOneHostKeyEach) {
  std::vector<KubernetesProvisioningNodeConfig> workers = {at("127.0.0.1", s_sshd->port())};
  if (s_ipv6) workers.push_back(at("::1", s_sshd->port()));
  const Run result = run({at("127.0.0.1", s_sshd->port())}, workers, {});
  ASSERT_TRUE(result.validation) << result.validation.error().chain();
  EXPECT_EQ(result.lines.back(),
            "INFO All nodes validated successfully. SSH connectivity confirmed.");
  std::vector<std::string> names;
  std::istringstream known_hosts(tessaly::testing::read_text(result.known_hosts));
  // Each known_hosts line begins with its host pattern, up to the first space; a port other than
  // 22 gives the bracketed form.
  for (std::string line; std::getline(known_hosts, line);) {
    names.push_back(line.substr(0, line.find(' ')));
  }
  std::vector<std::string> expected = {fmt::format("[127.0.0.1]:{}", s_sshd->port())};
  if (s_ipv6) expected.push_back(fmt::format("[::1]:{}", s_sshd->port()));
  // The match must be exact, so a second line for the doubly listed node fails the test.
  EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(expected));
}

TEST_F(ValidateNodesSshd, StopRequestEndsTheChecks) {
  const tessaly::test::SilentListener silent;
  ValidateNodesSettings settings;
  settings.node_limit = 60s;
  // With one check at a time, the first silent node blocks the rest, and a 60 second limit cannot
  // end it within the 30 second bound; only the stop request can.
  settings.max_parallel = 1;
  std::stop_source source;
  // The jthread joins on leaving the test, after the run has returned.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(300ms);
    source.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const Run result = run({at("127.0.0.1", silent.port()), at("127.0.0.1", silent.port())},
                         {at("127.0.0.1", s_sshd->port())}, settings, source.get_token());
  ASSERT_FALSE(result.validation);
  EXPECT_EQ(result.validation.error().chain(), "Node connectivity validation was interrupted");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // No failure line follows the silent node's start, and the sshd worker is never reached.
  EXPECT_EQ(result.lines.back(), validating(s_sshd->user(), "127.0.0.1", silent.port()));
}

}  // namespace
}  // namespace tessaly
