// The RKE2 step with the stand-in ansible-playbook first on PATH: what the playbook run receives,
// how each way it ends is reported, and what stays on disk and in the agent slot.

#include "commons/executors/tasks/kubernetes_provisioning/run_ansible_playbooks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "commons/context/install_context.h"
#include "commons/ssh/ssh_manager.h"
#include "support/files.h"
#include "test_keys.h"
#include "testing/log_capture.h"
#include "testing/stand_in.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Set up by main() before any thread exists.
std::optional<testing::StandIn> g_ansible;
fs::path g_bin;

// Captured log lines take the form "<LEVEL> <message>".
constexpr const char* k_step_start =
    "INFO Starting Ansible playbook execution for Kubernetes provisioning...";
constexpr const char* k_registry_line =
    "INFO Using Harbor registry: registry.example.com (username: robot)";
// The warning a run logs when INSTALLER_RKE2_TOKEN is unset and the built-in token is used.
constexpr const char* k_built_in_token_line =
    "WARN Using the built-in RKE2 join token, which every installation without its own shares: "
    "set INSTALLER_RKE2_TOKEN (16-255 characters: a letter, then letters, digits, \"-\", \"_\", "
    "\".\" or \":\") to give the cluster its own";

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlaybookStepTest : public ::testing::Test {
 protected:
  // The agents directory must exist beforehand because the SSH manager's agents live there and
  // several tests check that it stays empty.
  void SetUp() override {
    fs::create_directories(m_temp.path() / "agents");
    fs::remove(g_bin / "ansible-playbook.calls.jsonl");  // the calls of earlier tests
    // The default scenario records the two variables through which the step hands the registry
    // password and the agent socket to the playbook.
    g_ansible->set_scenario(json{{"record_env", {"HARBOR_PASSWORD", "SSH_AUTH_SOCK"}},
                                 {"rules", json::array({json{{"args", json::array()}}})}});
  }

  // The state directory is created only by the step itself, so its absence shows that a run
  // stopped before it created anything.
  fs::path state() const { return m_temp.path() / "state"; }
  fs::path work() const { return state() / "ansible_work"; }
  fs::path agents() const { return m_temp.path() / "agents"; }

  // One master at `host` on port 22 and one IPv6 worker on port 2222 with user admin. The registry
  // is registry.example.com, user robot, password s3cret. With rke2_cloud_init_enabled set, the
  // successful run's extra vars carry "install_rke2":false.
  InstallContext context(std::string host = "127.0.0.1") const {
    config::Config config;
    config.settings.ssh = ssh::test_keys::identity("ubuntu", "ed25519");
    config.settings.harbor =
        config::HarborConfig{"registry.example.com", "robot", SecretString("s3cret")};
    InstallContext ctx(std::move(config), state());
    ctx.state.credentials =
        ClusterCredentials{{NodeCredentials{std::move(host), 22, "ubuntu", PrivateKeyPath{"/k"}}},
                           {NodeCredentials{"fd00::21", 2222, "admin", PrivateKeyPath{"/k"}}}};
    ctx.state.rke2_cloud_init_enabled = true;
    ssh::SshManager::Settings settings;
    settings.agent_base_dir = agents();
    // The agent base directory is set so that each agent's socket ends up under agents(), where
    // the tests look for it.
    ctx.ssh = std::make_unique<ssh::SshManager>(ctx.config.settings.ssh, state() / "known_hosts",
                                                settings);
    return ctx;
  }

  Result<void> run(InstallContext& ctx, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    AnsiblePlaybookExecutor step("provision-cluster", "- hosts: all\n", {limit});
    return step.execute(ctx, {});
  }

  // The run directories left in the work directory.
  std::vector<fs::path> run_dirs() const {
    std::vector<fs::path> dirs;
    // A missing work directory means no runs are left; it is not an error.
    if (!fs::exists(work())) return dirs;
    for (const auto& entry : fs::directory_iterator(work())) {
      if (entry.is_directory()) dirs.push_back(entry.path());
    }
    return dirs;
  }

  testing::TempTree m_temp{"playbook-step"};
  test::LogCapture m_log;
};

TEST_F(PlaybookStepTest, SuccessfulRunGetsItsInputsAndLeavesOnlyTheLog) {
  fs::create_directories(work());
  // A log from an earlier run, placed there to show that a new run keeps it.
  std::ofstream(work() / "provision-cluster-earlier.log") << "old\n";
  g_ansible->set_scenario(json{
      {"record_env", {"HARBOR_PASSWORD", "SSH_AUTH_SOCK"}},
      {"rules", json::array({json{
                    {"args", json::array()}, {"stdout", "out-1\n"}, {"stderr", "err-1\n"}}})}});
  InstallContext ctx = context();
  ASSERT_TRUE(run(ctx).has_value());

  const std::vector<json> calls = g_ansible->calls();
  ASSERT_EQ(calls.size(), 1U);
  // The seven arguments are the program, -i, the inventory, the playbook, --extra-vars, the JSON
  // and -v. argv[2], the inventory, sits in the run directory, so its parent names that directory.
  const std::vector<std::string> argv = calls[0]["argv"];
  ASSERT_EQ(argv.size(), 7U);
  const fs::path run_dir = fs::path(argv[2]).parent_path();
  EXPECT_EQ(run_dir.parent_path(), work());
  const std::string run_name = run_dir.filename().string();
  // The run directory's name is the prefix plus six characters, for example
  // "ansible-work-provision-clusterAb3dE9": 30 + 6 = 36 characters.
  ASSERT_EQ(run_name.size(), std::string("ansible-work-provision-cluster").size() + 6);
  EXPECT_TRUE(run_name.starts_with("ansible-work-provision-cluster"));
  EXPECT_EQ(
      argv,
      (std::vector<std::string>{
          argv[0], "-i", (run_dir / "hosts.ini").string(), (run_dir / "provision-cluster").string(),
          "--extra-vars",
          R"({"harbor_url":"registry.example.com","harbor_username":"robot","install_rke2":false})",
          "-v"}));
  // stdin is /dev/null, so nothing in the playbook can wait on the terminal.
  EXPECT_EQ(calls[0]["stdin_link"], "/dev/null");
  // The password reaches the playbook only through the environment. The extra vars at argv[5]
  // carry the host and user name, but no password.
  EXPECT_EQ(calls[0]["env"]["HARBOR_PASSWORD"], "s3cret");
  const fs::path socket = calls[0]["env"]["SSH_AUTH_SOCK"].get<std::string>();
  // The socket sits two levels below agents(): first the agent's own directory, then the socket
  // itself.
  EXPECT_EQ(socket.parent_path().parent_path(), agents());

  // The log lives in the work directory, outside the run directory, and is named after the run.
  // That is how it outlives the removal of the run directory.
  const fs::path log_file = work() / ("provision-cluster-" + run_name + ".log");
  // The agent's own start line comes from the SSH layer.
  std::vector<std::string> lines = m_log.lines();
  // Drops the agent's "Listening" line, leaving only the step's own lines to compare.
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("INFO Listening"); });
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          k_step_start, k_registry_line, k_built_in_token_line,
          "INFO Ansible inventory file created at: " + (run_dir / "hosts.ini").string(),
          "INFO Executing Ansible playbook: " + (run_dir / "provision-cluster").string(),
          "INFO Logs can be found at: " + log_file.string(),
          "INFO This may take up to 30 minutes...", "INFO Ansible playbook executed successfully!",
          "INFO ✓ Kubernetes cluster provisioning completed successfully!"}));
  // Both of the playbook's output streams land in the one log file, here stdout's text first.
  EXPECT_EQ(read_text(log_file), "out-1\nerr-1\n");
  EXPECT_EQ(read_text(work() / "provision-cluster-earlier.log"), "old\n");
  // The run directory, which holds the inventory and the playbook, is gone once the run ends; so
  // is the agent's socket.
  EXPECT_FALSE(fs::exists(run_dir));
  EXPECT_FALSE(fs::exists(socket)) << "the agent runs on after the playbook exited";
}

// The built-in join token is named in one warning, never shown, and only when the run uses it;
// a token of the operator's own is used silently.
TEST_F(PlaybookStepTest, TheBuiltInJoinTokenIsNamedOnceAndNeverShown) {
  for (const bool own_token : {false, true}) {
    SCOPED_TRACE(own_token);
    // Only the second pass sets a token of the operator's own. It is unset again right after the
    // run, before the log is checked, so the next test does not inherit it.
    if (own_token) ::setenv("INSTALLER_RKE2_TOKEN", "K10abc::server:0123456789abcdef", 1);
    const test::LogCapture log;
    InstallContext ctx = context();
    ASSERT_TRUE(run(ctx).has_value());
    ::unsetenv("INSTALLER_RKE2_TOKEN");
    std::size_t warnings = 0;
    for (const std::string& line : log.lines()) {
      warnings += line.starts_with("WARN ") ? 1 : 0;
      // Neither the built-in token nor any part of the operator's token may appear in any line,
      // warnings included.
      EXPECT_EQ(line.find(settings::k_default_rke2_token), std::string::npos) << line;
      EXPECT_EQ(line.find("K10abc"), std::string::npos) << line;
    }
    EXPECT_EQ(warnings, own_token ? 0U : 1U);
    EXPECT_EQ(log.count(k_built_in_token_line), own_token ? 0U : 1U);
  }
}

TEST_F(PlaybookStepTest, RunDirectoriesOfKilledRunsAreRemovedAndTheirLogsKept) {
  // What a killed run leaves: its run directory with the inventory (the join token) and its log.
  const fs::path left = work() / "ansible-work-provision-clusterAb3dE9";
  // A nested directory and an inventory holding a token show that the whole tree is removed, not
  // only empty directories.
  fs::create_directories(left / "nested");
  std::ofstream(left / "hosts.ini") << "rke2_token=secret-token\n";
  const fs::path left_log = work() / ("provision-cluster-" + left.filename().string() + ".log");
  std::ofstream(left_log) << "killed run\n";
  // Not run directories of this playbook.
  const std::vector<fs::path> others = {work() / "ansible-work-provision-cluster-notes",
                                        work() / "ansible-work-other-playbk"};
  // "-notes" is also six characters after the prefix, yet the directory is kept. The step
  // therefore tells run directories apart by which characters follow the prefix, not only by how
  // many there are.
  for (const fs::path& other : others) fs::create_directories(other);
  // An empty host makes the step fail once the leftovers are gone, so no playbook runs and no new
  // run directory appears.
  InstallContext ctx = context(/*host=*/"");  // the step fails after the removal

  ASSERT_FALSE(run(ctx).has_value());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(read_text(left_log), "killed run\n");
  for (const fs::path& other : others) EXPECT_TRUE(fs::is_directory(other)) << other;
  // The removal is logged right after the start line, before the host check ends the step and
  // before the registry line would be logged.
  EXPECT_EQ(m_log.lines(),
            (std::vector<std::string>{
                k_step_start,
                "INFO Removing the run directory of an interrupted run: " + left.string()}));
}

struct EndCase {
  std::string name;
  json rule;
  std::chrono::milliseconds limit;
  std::string error;  // "{log}" stands for the log file's path
  std::vector<std::string> last_lines;
  bool agent_stopped;
};

class PlaybookEndTest : public PlaybookStepTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlaybookEndTest, IsReportedAndCleansUp) {
  const EndCase& c = GetParam();
  json rule = c.rule;
  // An empty "args" is added to each case's rule, as in the fixture's default rule.
  rule["args"] = json::array();
  g_ansible->set_scenario(json{{"record_env", {"SSH_AUTH_SOCK"}}, {"rules", json::array({rule})}});
  InstallContext ctx = context();
  const Result<void> result = run(ctx, c.limit);
  ASSERT_FALSE(result.has_value());

  const std::vector<json> calls = g_ansible->calls();
  ASSERT_EQ(calls.size(), 1U);
  const fs::path run_dir = fs::path(calls[0]["argv"][2].get<std::string>()).parent_path();
  const std::string log_file =
      (work() / ("provision-cluster-" + run_dir.filename().string() + ".log")).string();
  // Replaces only the first "{log}"; every expected string holds at most one.
  const auto fill = [&log_file](std::string text) {
    if (const auto at = text.find("{log}"); at != std::string::npos) text.replace(at, 5, log_file);
    return text;
  };
  EXPECT_EQ(result.error().chain(), fill(c.error));
  const std::vector<std::string> lines = m_log.lines();
  // Only the tail is compared, because earlier lines carry this run's generated paths.
  ASSERT_GE(lines.size(), c.last_lines.size());
  for (std::size_t i = 0; i < c.last_lines.size(); ++i) {
    EXPECT_EQ(lines[lines.size() - c.last_lines.size() + i], fill(c.last_lines[i]));
  }
  // In every ending, the run directory is removed and the log file is kept.
  EXPECT_FALSE(fs::exists(run_dir));
  EXPECT_TRUE(fs::exists(log_file));
  const fs::path socket = calls[0]["env"]["SSH_AUTH_SOCK"].get<std::string>();
  EXPECT_EQ(fs::exists(socket), !c.agent_stopped);
}

// An exit code of 2 is reported as "Some(2)", and a run killed by signal 9 has no exit code and
// reads "None". The time-out case uses a 500 ms limit and checks the fixed 30-minute message. In
// that case the agent's socket still exists when the step returns.
INSTANTIATE_TEST_SUITE_P(
    Ends, PlaybookEndTest,
    ::testing::Values(
        EndCase{"ExitCode",
                json{{"exit", 2}},
                std::chrono::minutes(1),
                "Ansible playbook execution failed with exit code: Some(2). Check the logs at "
                "{log} for details.",
                {"ERROR Ansible playbook execution failed!", "ERROR Exit code: Some(2)",
                 "ERROR Check the logs at {log} for details."},
                true},
        EndCase{"Signal",
                json{{"kill_self", 9}},
                std::chrono::minutes(1),
                "Ansible playbook execution failed with exit code: None. Check the logs at {log} "
                "for details.",
                {"ERROR Ansible playbook execution failed!", "ERROR Exit code: None",
                 "ERROR Check the logs at {log} for details."},
                true},
        EndCase{"TimeLimit",
                json{{"hang", true}},
                std::chrono::milliseconds(500),
                "Ansible playbook execution timed out after 30 minutes. This might indicate "
                "network issues or stuck tasks.",
                {"ERROR Ansible playbook execution timed out after 30 minutes!"},
                false}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(PlaybookStepTest, InterruptStopsThePlaybookAndRemovesTheRunDirectory) {
  g_ansible->set_scenario(
      json{{"rules", json::array({json{{"args", json::array()}, {"hang", true}}})}});
  InstallContext ctx = context();
  std::stop_source stop;
  // The stop is requested before the step starts, so the step sees it at its first check,
  // whichever point that is.
  stop.request_stop();
  AnsiblePlaybookExecutor step("provision-cluster", "- hosts: all\n");
  const Result<void> result = step.execute(ctx, stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().chain().starts_with("Ansible playbook execution was interrupted. "))
      << result.error().chain();
  EXPECT_TRUE(run_dirs().empty());
  // The stand-in may be stopped before it records its call.
  for (const json& call : g_ansible->calls()) {
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(call["pid"].get<int>())))
        << "the stopped playbook is still there";
  }
}

TEST_F(PlaybookStepTest, MissingProgramIsAStartFailureWithAnEmptyLog) {
  fs::remove(g_bin / "ansible-playbook");
  InstallContext ctx = context();
  const Result<void> result = run(ctx);
  // Installed again right after the run and before any assertion, so an assertion that ends this
  // test early cannot leave later tests without the program.
  g_ansible = testing::StandIn::install(g_bin, "ansible-playbook");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().chain().starts_with("Failed to execute ansible-playbook: "))
      << result.error().chain();
  // The last line logged is the one just before the start, so this failure is reported only
  // through the returned error.
  EXPECT_EQ(m_log.lines().back(), "INFO This may take up to 30 minutes...");
  EXPECT_TRUE(run_dirs().empty());
  // The one entry left in the work directory is this run's empty log; the run directory itself is
  // gone.
  std::size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(work())) {
    ++logs;
    EXPECT_EQ(fs::file_size(entry.path()), 0U);
  }
  EXPECT_EQ(logs, 1U);
  // The work directory's permissions are exactly 0700: read, write and execute for the owner only.
  EXPECT_EQ(fs::status(work()).permissions() & fs::perms::all, fs::perms::owner_all);
  // rfind with position 0 tests whether the name starts with the prefix. The first entry under
  // agents() must be this context's agent directory.
  EXPECT_EQ(
      fs::directory_iterator(agents())->path().filename().string().rfind("tessaly-ssh-agent-", 0),
      0U)
      << "the agent stays until the context is released";
}

TEST_F(PlaybookStepTest, EarlyFailuresCreateNothing) {
  struct Case {
    std::string name;
    bool credentials;
    std::string host;
    std::string error;
  };
  // The empty host belongs to the first master, which is named master-1 in the message.
  const std::vector<Case> cases = {
      {"NoCredentials", false, "127.0.0.1", "Missing cluster credentials in context"},
      {"EmptyHost", true, "",
       "Node master-1 has an unusable host \"\" for the Ansible inventory: it is neither an IP "
       "address nor a host name"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    InstallContext ctx = context(c.host);
    if (!c.credentials) ctx.state.credentials.reset();
    const Result<void> result = run(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(), c.error);
    // Only the start line is logged. Neither the state directory nor an agent comes into being
    // before these checks fail.
    EXPECT_EQ(log.lines(), std::vector<std::string>{k_step_start});
    EXPECT_FALSE(fs::exists(state()));
    EXPECT_TRUE(fs::is_empty(agents()));
  }
  EXPECT_TRUE(g_ansible->calls().empty());
}

// A registry host that is not host[:port] is the step's configuration error, and ends a run that
// comes to it anyway before anything is created.
TEST_F(PlaybookStepTest, RegistryHostThatIsNotAHostIsRefused) {
  // The three hosts are one that looks like a command-line option, one with a path, and one with a
  // blank.
  for (const std::string host : {"--registry-config=/x", "reg.test/path", "reg test"}) {
    SCOPED_TRACE(host);
    test::LogCapture log;
    InstallContext ctx = context();
    ctx.config.settings.harbor->url = host;
    const AnsiblePlaybookExecutor step("provision-cluster", "- hosts: all\n");
    // validate reports the bad host as one error naming its setting. execute then refuses the same
    // host on its own, before creating anything.
    EXPECT_EQ(step.validate(ctx),
              (std::vector<config::ConfigError>{
                  config::ConfigError::InvalidHarborHost{"settings.harbor.url", host}}));
    const Result<void> result = run(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(), "Invalid registry host \"" + host +
                                          "\" from settings.harbor.url: a registry host is a host "
                                          "name or an IP address with an optional port "
                                          "(host[:port])");
    EXPECT_EQ(log.lines(), std::vector<std::string>{k_step_start});
    EXPECT_FALSE(fs::exists(state()));
  }
  EXPECT_TRUE(g_ansible->calls().empty());
}

// The agent's own reading of the identity's key decides, before any step: a key it would refuse
// is the step's configuration error, with a warn line naming the file and what to do (for a
// PuTTY file the puttygen conversion, its words quoted for a shell); a missing file is left to
// the credentials step's check.
TEST_F(PlaybookStepTest, KeyTheAgentCannotServeIsRefused) {
  fs::create_directories(m_temp.path() / "keys");
  // The quote in "it's" tests the shell quoting of the suggested command. Each single quote
  // becomes '\'' inside single quotes, so the path turns into 'it'\''s'.
  const fs::path quoted_ppk = m_temp.path() / "keys" / "it's.ppk";
  fs::copy_file(ssh::test_keys::key_path("ed25519_ppk"), quoted_ppk);
  // For a file ending in ".ppk", the suggested output drops that extension and adds "_openssh".
  // For "ed25519_ppk", which has no such extension, the whole name gets "_openssh".
  const std::string quoted_stem = (m_temp.path() / "keys" / "it'\\''s").string();
  struct Case {
    std::string name;
    fs::path key;
    // A null passphrase leaves private_key_password unset. The PuTTY case with "unused" shows that
    // a passphrase does not make such a file acceptable.
    const char* passphrase;
    std::string warn;  // empty: accepted
  };
  const auto data = [](const char* name) { return fs::path(ssh::test_keys::key_path(name)); };
  const std::string ppk = data("ed25519_ppk").string();
  const std::string pkcs8 = data("rsa_pkcs8").string();
  const std::string encrypted = data("ed25519_enc").string();
  // Appended to each refusal of a key that is not a PuTTY file.
  const std::string openssh_only =
      ". It takes keys in OpenSSH's format only, decrypted with settings.ssh.private_key_password "
      "when encrypted";
  const std::vector<Case> cases = {
      {"OpenSsh", data("ed25519"), nullptr, ""},
      {"OpenSshEncrypted", data("ed25519_enc"), "test-pass", ""},
      {"Missing", data("missing"), nullptr, ""},
      {"Putty", data("ed25519_ppk"), nullptr,
       "WARN The SSH private key " + ppk +
           " is a PuTTY key file, which the SSH agent for Ansible cannot serve: convert it with "
           "`puttygen " +
           ppk + " -O private-openssh-new -o " + ppk +
           "_openssh` and set settings.ssh.private_key to the new file"},
      {"PuttyNamedPpk", quoted_ppk, "unused",
       "WARN The SSH private key " + quoted_ppk.string() +
           " is a PuTTY key file, which the SSH agent for Ansible cannot serve: convert it with "
           "`puttygen '" +
           quoted_stem + ".ppk' -O private-openssh-new -o '" + quoted_stem +
           "_openssh'` and set settings.ssh.private_key to the new file"},
      {"Pkcs8", data("rsa_pkcs8"), nullptr,
       "WARN The SSH agent for Ansible cannot serve the SSH private key " + pkcs8 +
           ": invalid private key format: Could not read key" + openssh_only},
      {"EncryptedWithoutPassphrase", data("ed25519_enc"), nullptr,
       "WARN The SSH agent for Ansible cannot serve the SSH private key " + encrypted +
           ": could not decrypt private key (wrong passphrase?): encrypted key requires a "
           "passphrase" +
           openssh_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallContext ctx = context();
    ctx.config.settings.ssh->private_key.path = c.key;
    if (c.passphrase != nullptr) {
      ctx.config.settings.ssh->private_key_password = SecretString(c.passphrase);
    }
    // The manager is built again from the changed ssh settings, without the fixture's agent
    // directory.
    ctx.ssh = std::make_unique<ssh::SshManager>(ctx.config.settings.ssh, state() / "known_hosts");
    test::LogCapture log;
    const auto errors =
        AnsiblePlaybookExecutor("provision-cluster", "- hosts: all\n").validate(ctx);
    // An accepted key gives no error and logs nothing; the missing file is among these.
    if (c.warn.empty()) {
      EXPECT_EQ(errors, std::nullopt);
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    // A refused key gives exactly one error carrying its path, and exactly one warn line.
    EXPECT_EQ(errors, (std::vector<config::ConfigError>{
                          config::ConfigError::SshPrivateKeyUnusableByAgent{c.key}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.warn});
  }
  EXPECT_FALSE(fs::exists(state()));
  EXPECT_TRUE(fs::is_empty(agents()));
}

// The step's checks whose answer the configuration holds refuse before any step: the configured
// k8s_installation nodes as the credentials step takes them (a node's user defaulting to the ssh
// section's); in a cloud, whose machines come later, their count of control-plane machines and
// the ssh section's user that every machine gets; the registry user name, naming its source; and
// the join token, which the variable gives whenever it is set, in any form. Each refusal has its
// warn line, which never shows the token.
TEST_F(PlaybookStepTest, NodesAndTokenTheInventoryCannotHoldAreRefused) {
  using Node = config::KubernetesProvisioningNodeConfig;
  // A node with just a host and an optional user. When the user is left unset, the node takes the
  // ssh section's user.
  const auto node = [](std::string host, std::optional<std::string> user) {
    return Node{std::move(host), std::nullopt, std::move(user), std::nullopt};
  };
  const auto k8s = [](std::vector<Node> masters, std::vector<Node> workers) {
    config::Infrastructure::K8sInstallation cluster;
    cluster.kuberenetes_cluster = {std::move(masters), std::move(workers)};
    return config::Infrastructure{cluster};
  };
  const config::Infrastructure cloud{config::Infrastructure::FullInstall{}};
  config::Infrastructure::FullInstall no_masters;
  // A cloud install with no control-plane machine at all.
  no_masters.vm_config.master_count = 0;
  const config::Infrastructure cloud_without_masters{no_masters};
  const config::Infrastructure good_nodes =
      k8s({node("10.0.0.1", std::nullopt)}, {node("node-2.example", "ops")});
  const std::string good_token = "K10abc::server:0123456789abcdef";
  const std::string token_warn =
      "WARN INSTALLER_RKE2_TOKEN is not a usable join token: it needs 16-255 characters, an ASCII "
      "letter first, then letters, digits, \"-\", \"_\", \".\" or \":\"";
  const std::string user_rule =
      " for the Ansible inventory: a user name is 1-64 letters, digits and \"._@-\", starts with a "
      "letter or \"_\", and is not True, False or None";
  const std::string master_count_warn =
      "WARN infrastructure.vm_config.master_count is 0: installing RKE2 needs at least one "
      "control-plane machine; set it to 1 or more, or run only the vm step (--only vm)";
  // Reuses the user rule from "a user name" on. For "None", the line reads "... cannot be every
  // cloud node's user in the Ansible inventory: a user name is 1-64 ...".
  const auto cloud_user_warn = [&user_rule](const std::string& quoted) {
    return "WARN settings.ssh.user " + quoted +
           " cannot be every cloud node's user in the Ansible inventory: " +
           user_rule.substr(user_rule.find("a user name"));
  };
  const auto registry_user_warn = [](const std::string& quoted, const std::string& source) {
    return "WARN The registry user name " + quoted + " from " + source +
           " contains a template marker (\"{{\", \"{%\" or \"{#\"), which Ansible would "
           "evaluate";
  };
  struct Case {
    std::string name;
    config::Infrastructure infrastructure;
    std::string ssh_user;
    std::optional<std::string> token;                   // none: INSTALLER_RKE2_TOKEN unset
    std::vector<std::string> warns;                     // one InvalidConfiguration each
    std::string registry_user = "robot";                // settings.harbor.username
    std::optional<std::string> registry_user_var = {};  // INSTALLER_HARBOR_USERNAME
  };
  // In UserOfTheSshSection, "None" reaches master-1, whose user is unset, while the worker keeps
  // "ops". "1e5" is refused because Ansible would read it as a number. CloudAllAtOnce fixes the
  // order of the warnings: master count, ssh user, registry user, token. In
  // RegistryUserFromTheVariable, the variable's name, not the config's, is given as the source.
  const std::vector<Case> cases = {
      {"GoodNodesAndToken", good_nodes, "ubuntu", good_token, {}},
      {"TokenUnsetIsTheBuiltIn", good_nodes, "ubuntu", std::nullopt, {}},
      {"TokenTooShort", good_nodes, "ubuntu", "K10abc-short", {token_warn}},
      {"TokenWithABlank", good_nodes, "ubuntu", "K10abc server:0123456789abcdef", {token_warn}},
      {"TokenEmpty", good_nodes, "ubuntu", "", {token_warn}},
      {"TokenNotUtf8", good_nodes, "ubuntu", "K10abc\xff::server:0123456789abcdef", {token_warn}},
      {"NoControlPlaneNode",
       k8s({}, {node("10.0.0.2", std::nullopt)}),
       "ubuntu",
       good_token,
       {"WARN No control-plane nodes in cluster credentials: the cluster playbook needs at least "
        "one"}},
      {"HostReadAsANumber",
       k8s({node("10.0.0.1", std::nullopt)}, {node("1e5", std::nullopt)}),
       "ubuntu",
       good_token,
       {"WARN Node worker-1 has an unusable host \"1e5\" for the Ansible inventory: Ansible would "
        "read it as a number or a constant"}},
      {"NodeUser",
       k8s({node("10.0.0.1", std::nullopt)}, {node("10.0.0.2", "bad user")}),
       "ubuntu",
       good_token,
       {"WARN Node worker-1 has an unusable user \"bad user\"" + user_rule}},
      {"UserOfTheSshSection",
       good_nodes,
       "None",
       good_token,
       {"WARN Node master-1 has an unusable user \"None\"" + user_rule}},
      {"NodeAndToken",
       k8s({}, {}),
       "ubuntu",
       "-K10abc::server:0123456789abcdef",
       {"WARN No control-plane nodes in cluster credentials: the cluster playbook needs at least "
        "one",
        token_warn}},
      {"CloudToken", cloud, "ubuntu", "K10abc-short", {token_warn}},
      {"CloudGood", cloud, "ubuntu", good_token, {}},
      {"CloudWithoutControlPlaneMachine",
       cloud_without_masters,
       "ubuntu",
       good_token,
       {master_count_warn}},
      {"CloudUserNone", cloud, "None", good_token, {cloud_user_warn("\"None\"")}},
      {"CloudUserBlank", cloud, " ", good_token, {cloud_user_warn("\" \"")}},
      {"CloudRegistryUserFromConfig",
       cloud,
       "ubuntu",
       good_token,
       {registry_user_warn("\"{{x}}\"", "settings.harbor.username")},
       "{{x}}"},
      {"RegistryUserFromConfig",
       good_nodes,
       "ubuntu",
       good_token,
       {registry_user_warn("\"ro{#bot\"", "settings.harbor.username")},
       "ro{#bot"},
      {"RegistryUserFromTheVariable",
       good_nodes,
       "ubuntu",
       good_token,
       {registry_user_warn("\"{%x%}\"", "INSTALLER_HARBOR_USERNAME")},
       "robot",
       "{%x%}"},
      {"CloudAllAtOnce",
       cloud_without_masters,
       "True",
       "",
       {master_count_warn, cloud_user_warn("\"True\""),
        registry_user_warn("\"{{x}}\"", "INSTALLER_HARBOR_USERNAME"), token_warn},
       "robot",
       "{{x}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallContext ctx = context();
    ctx.config.infrastructure = c.infrastructure;
    ctx.config.settings.ssh->user = c.ssh_user;
    ctx.config.settings.harbor->username = c.registry_user;
    // The variables are set only for validate and unset right after it, before any assertion, so
    // no case sees the previous case's values.
    if (c.token) ::setenv("INSTALLER_RKE2_TOKEN", c.token->c_str(), 1);
    if (c.registry_user_var) ::setenv("INSTALLER_HARBOR_USERNAME", c.registry_user_var->c_str(), 1);
    test::LogCapture log;
    const auto errors =
        AnsiblePlaybookExecutor("provision-cluster", "- hosts: all\n").validate(ctx);
    ::unsetenv("INSTALLER_RKE2_TOKEN");
    ::unsetenv("INSTALLER_HARBOR_USERNAME");
    // One warn line per refusal, in order, and one InvalidConfiguration for each of them.
    EXPECT_EQ(log.lines(), c.warns);
    if (c.warns.empty()) {
      EXPECT_EQ(errors, std::nullopt);
    } else {
      EXPECT_EQ(errors, std::vector<config::ConfigError>(
                            c.warns.size(), config::ConfigError::InvalidConfiguration{}));
    }
  }
  // validate never creates the state directory, whichever case it refuses.
  EXPECT_FALSE(fs::exists(state()));
}

// A join token the variable holds, empty or not UTF-8, is the operator's: the step refuses it
// before anything is created, never running with the built-in token in its place.
TEST_F(PlaybookStepTest, ATokenTheVariableHoldsIsRefusedNotReplaced) {
  for (const std::string token : {"", "K10abc\xff::server:0123456789abcdef"}) {
    // Traced by size (0 and 32), which tells the two tokens apart without printing the raw byte.
    SCOPED_TRACE(token.size());
    ::setenv("INSTALLER_RKE2_TOKEN", token.c_str(), 1);
    test::LogCapture log;
    InstallContext ctx = context();
    const Result<void> result = run(ctx);
    ::unsetenv("INSTALLER_RKE2_TOKEN");
    ASSERT_FALSE(result.has_value());
    // This is the same wording as validate's warning, without the level prefix.
    EXPECT_EQ(result.error().chain(),
              "INSTALLER_RKE2_TOKEN is not a usable join token: it needs 16-255 characters, an "
              "ASCII letter first, then letters, digits, \"-\", \"_\", \".\" or \":\"");
    // No warning about the built-in token appears, which shows the run never fell back to it.
    EXPECT_EQ(log.lines(), std::vector<std::string>{k_step_start});
    EXPECT_FALSE(fs::exists(state()));
  }
  EXPECT_TRUE(g_ansible->calls().empty());
}

TEST_F(PlaybookStepTest, WorkDirectoryThatIsAFileStopsBeforeTheAgent) {
  // A file sits where the work directory should go, so creating the directory fails.
  fs::create_directories(state());
  std::ofstream(work()) << "not a directory";
  InstallContext ctx = context();
  const Result<void> result = run(ctx);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().chain().starts_with("Failed to create work directory: "))
      << result.error().chain();
  // The registry line is logged before the work directory is created, and no agent is started
  // before the failure.
  EXPECT_EQ(m_log.lines(), (std::vector<std::string>{k_step_start, k_registry_line}));
  EXPECT_TRUE(fs::is_empty(agents()));
}

TEST(PlaybookFingerprintTest, CoversHostAndUserNeverThePassword) {
  // The password never enters the fingerprint: the passwords "a" and "b" give the same digest. The
  // host and user name do enter it, since an empty user name gives a different one, and having no
  // registry at all has a digest of its own.
  EXPECT_EQ(registry_fingerprint(std::nullopt),
            "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
  EXPECT_EQ(registry_fingerprint(
                config::HarborCredentials{"registry.example.com", "robot", SecretString("a")}),
            "ce144e7450ef3b972ccc0a7b2bc111fcc984f8b6002379b07c1427ba98038233");
  EXPECT_EQ(registry_fingerprint(
                config::HarborCredentials{"registry.example.com", "robot", SecretString("b")}),
            "ce144e7450ef3b972ccc0a7b2bc111fcc984f8b6002379b07c1427ba98038233");
  EXPECT_EQ(
      registry_fingerprint(config::HarborCredentials{"registry.example.com", "", SecretString()}),
      "32049c7397ee473c23dbbc637e0a866caed148b35bdd3597f40de5feccac805e");

  config::Config config;
  config.settings.harbor = config::HarborConfig{"registry.example.com", "robot", SecretString("x")};
  const InstallContext ctx(std::move(config), "");
  const AnsiblePlaybookExecutor step("provision-cluster", "");
  // The step's fingerprint equals registry_fingerprint for the same host and user name, even
  // though the configured password here is "x".
  EXPECT_EQ(step.config_fingerprint(ctx),
            "ce144e7450ef3b972ccc0a7b2bc111fcc984f8b6002379b07c1427ba98038233");
  EXPECT_EQ(step.name(), "Provision Kubernetes cluster (RKE2)");
  EXPECT_EQ(step.id(), "provision_kubernetes_cluster_rke2");
  // 1800 seconds is the 30 minutes the run announces in its log.
  EXPECT_EQ(step.estimated_duration(ctx), 1800U);
  EXPECT_EQ(step.plan(ctx),
            (std::vector<PlannedStep>{{"provision_kubernetes_cluster_rke2",
                                       "Provision Kubernetes cluster (RKE2)", 1800}}));
  EXPECT_FALSE(step.validate(ctx).has_value());
  // The step depends on exactly one thing, named ansible.
  ASSERT_EQ(step.dependencies().size(), 1U);
  EXPECT_EQ(step.dependencies()[0].name, "ansible");
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Static, so the tool directory lasts until the program exits, beyond every test.
  static const tessaly::testing::TempTree tools("playbook-tools");
  tessaly::g_bin = tools.path() / "bin";
  tessaly::g_ansible = tessaly::testing::StandIn::install(tessaly::g_bin, "ansible-playbook");
  // Only the stand-in: a missing stand-in must not fall back to an installed Ansible.
  ::setenv("PATH", tessaly::g_bin.c_str(), 1);
  // These variables would change the step's registry settings, join token or Ansible
  // configuration, so they are unset to keep the host's environment out of the results.
  for (const char* name :
       {"INSTALLER_HARBOR_HOST", "INSTALLER_HARBOR_USERNAME", "INSTALLER_HARBOR_PASSWORD",
        "INSTALLER_RKE2_TOKEN", "ANSIBLE_HOST_KEY_CHECKING", "ANSIBLE_CONFIG"}) {
    ::unsetenv(name);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
