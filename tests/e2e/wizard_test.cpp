// The interactive wizard of the built program, driven in tmux as an operator drives it (skipped
// where tmux is not installed), and its refusals without a terminal.

#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/config/yaml/config_yaml.h"
#include "e2e/e2e_fixture.h"
#include "platform/process/path_lookup.h"
#include "testing/tmux_session.h"

namespace tessaly {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The first question the wizard asks; the Ctrl-C test waits for it before interrupting.
constexpr std::string_view k_bundles_question = "Select bundles to install";

class WizardE2eTest : public E2eTest {
 protected:
  // Two bundles share one name, which lets the answered-wizard test check how a choice between
  // them is resolved.
  void SetUp() override {
    E2eTest::SetUp();
    write(m_dir->path() / "bundles.yaml", R"(bundles:
- {id: 00000000-0000-0000-0000-00000000000a, name: Monitoring, version: '1', namespace: n, description: d}
- {id: 00000000-0000-0000-0000-00000000000b, name: Monitoring, version: '1', namespace: n, description: d}
)");
  }

  // A tmux session in the test's directory whose pane runs `command` (through the shell).
  std::unique_ptr<testing::TmuxSession> session(const std::string& command) {
    // Returns nullptr when tmux is absent; each caller turns that into a skip.
    const auto tmux = process::find_executable("tmux");
    if (!tmux) return nullptr;
    // PATH is limited to the system directories, the bundle list is the one written in SetUp, and
    // the log style is "never" so that screen text can be matched.
    auto started = std::make_unique<testing::TmuxSession>(
        *tmux, m_dir->path(), command,
        std::vector<std::pair<std::string, std::string>>{
            {"HOME", m_home.native()},
            {"PATH", "/usr/bin:/bin"},
            {"INSTALLER_BUNDLE", (m_dir->path() / "bundles.yaml").native()},
            {"KUBECONFIG_PATH", (m_home / "kubeconfig").native()},
            {"INSTALLER_HARBOR_PASSWORD", ""},
            {"INSTALLER_LOG_STYLE", "never"}});
    // A session that failed to start is reported here but still returned, so the test's waits fail
    // visibly.
    EXPECT_TRUE(started->started());
    return started;
  }

  // The installer with its standard output to a file, then its exit status as the shell sees
  // it: "exit status 64". (tmux's own pane_dead_status is not always filled in.)
  std::string installer_command(const std::string& redirect = "") const {
    // Standard output goes to a file so the test can inspect it. redirect can add more, such as "
    // < /dev/null". The echoed status gives wait_for something to find once the installer ends.
    return k_installer + " --state-path " + state().native() + " --ignore-update --only bundle > " +
           (m_dir->path() / "stdout").native() + redirect + "; echo \"exit status $?\"";
  }
};

// Plays (text shown, keys) steps: tmux key names, or "-l" and a text to type.
void play(testing::TmuxSession& tmux,
          const std::vector<std::pair<std::string, std::vector<std::string>>>& steps) {
  // A step whose text never appears ends the play; the checks that follow then report what is
  // missing.
  for (const auto& [shows, keys] : steps) {
    if (!tmux.wait_for(shows)) return;
    tmux.send_keys(keys);
  }
}

// Existing machines from the first bundle list to Finish: the saved file holds the answers, the
// passwords were typed hidden and the run then stops at the validation (--only bundle).
TEST_F(WizardE2eTest, AnsweredWizardSavesTheAnswersAsConfigYaml) {
  // The installer runs with its output redirected, so the wizard's prompts are the only thing on
  // the pane.
  auto tmux = session(installer_command());
  if (!tmux) GTEST_SKIP() << "tmux is not installed";
  const std::vector<std::string> enter = {"Enter"};
  // For the SSH port, "70000" is refused. Five BSpace erase it and Enter takes the default, so cp1
  // is saved with port 22. The first "Finish and Create" is declined with n to show the menu
  // returns, then accepted with y.
  play(*tmux, {
                  // The second of two bundles named alike gives the first one's id.
                  {"❯ ◯ Monitoring", {"Down", "Space", "Enter"}},
                  {"❯ Infrastructure", enter},
                  {"❯ Deploy to an existing Kubernetes cluster", {"Down", "Enter"}},
                  {"(control-plane: 0, workers: 0)", enter},
                  {"? Hostname", {"-l", "cp1"}},
                  {"? Hostname cp1", enter},
                  {"? SSH port [22]", {"-l", "70000"}},
                  {"? SSH port [22] 70000", enter},
                  {"✗ '70000' is too large (at most 65535)",
                   {"BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "Enter"}},
                  {"? SSH user [root]", enter},
                  {"? Authentication (optional)", enter},
                  {"(control-plane: 1, workers: 0)", {"Down", "Enter"}},
                  {"? Hostname", {"-l", "w1"}},
                  {"? Hostname w1", enter},
                  {"? SSH port [22]", enter},
                  {"? SSH user [root]", {"-l", "ops"}},
                  {"? SSH user [root] ops", enter},
                  {"? Authentication (optional)", {"-l", "/keys/w1"}},
                  {"? Authentication (optional) /keys/w1", enter},
                  {"(control-plane: 1, workers: 1)", {"BTab", "Enter"}},
                  {"❯ Settings", enter},
                  {"❯ Name:", enter},
                  {"? Name", {"-l", "demo"}},
                  {"? Name demo", enter},
                  {"❯ Name: demo", {"Down", "Enter"}},
                  {"? Environment", {"-l", "test"}},
                  {"? Environment test", enter},
                  {"  Environment: test", {"Down", "Down", "Enter"}},
                  {"? SSH options", enter},
                  {"? SSH user [root]", enter},
                  {"? Public key path", enter},
                  {"? Private key path", enter},
                  {"  SSH: user=root", {"Down", "Down", "Down", "Enter"}},
                  {"? Harbor options", enter},
                  {"? Harbor URL", {"-l", "registry.example"}},
                  {"? Harbor URL registry.example", enter},
                  {"? Harbor username", {"-l", "robot"}},
                  {"? Harbor username robot", enter},
                  {"? Harbor password", {"-l", "hidden-harbor-9"}},
                  {"? Harbor password", enter},
                  {"  Harbor: registry.example", {"Down", "Down", "Down", "Down", "Down", "Enter"}},
                  {"? Global options", enter},
                  {"? Hostname", {"-l", "apps.example"}},
                  {"? Hostname apps.example", enter},
                  {"  Global: apps.example", {"Up", "Enter"}},
                  {"? Platform Core options", enter},
                  {"❯ SMTP Client: (none)", enter},
                  {"? SMTP Client options", enter},
                  {"❯ Existing secret", enter},
                  {"? Existing secret", enter},
                  {"❯ SMTP host", enter},
                  {"? SMTP host", {"-l", "mail.example"}},
                  {"? SMTP host mail.example", enter},
                  {"❯ SMTP port", enter},
                  {"? SMTP port [587]", enter},
                  {"❯ From address", enter},
                  {"? From address", enter},
                  {"❯ Username", enter},
                  {"? Username", enter},
                  {"❯ Password", enter},
                  {"? Password", {"-l", "hidden-smtp-7"}},
                  {"? Password", enter},
                  {"❯ Use SSL", enter},
                  {"? Use SSL [false]", enter},
                  {"❯ ✓ Finish and Create", enter},
                  {"? Create with these settings? (Y/n)", {"n"}},
                  {"❯ ✓ Finish and Create", enter},
                  {"? Create with these settings? (Y/n)", {"y"}},
                  {"❯ SMTP Client: mail.example", {"Down", "Enter"}},
                  {"❯ Finish", enter},
              });
  // After saving, the run stops at the validation with exit status 64, because --only bundle
  // cannot be satisfied by the saved steps.
  EXPECT_TRUE(tmux->wait_for("exit status 64"));
  const std::string screen = tmux->history();
  EXPECT_THAT(screen, HasSubstr("MissingInstallStep(Vm)"));

  struct stat st {};
  // The saved configuration is readable only by its owner.
  ASSERT_EQ(::stat((state() / "config.yaml").c_str(), &st), 0) << screen;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is read back through the same parser the installer uses.
  const auto saved = config::config_from_yaml_str(slurp(state() / "config.yaml"));
  ASSERT_TRUE(saved.has_value()) << saved.error().chain();

  // The expected configuration mirrors each answer. The SSH keys keep the defaults that were
  // accepted with Enter, and the default install steps apply because no step was chosen.
  config::Config expected;
  expected.install_steps = config::default_install_steps();
  expected.products =
      config::BundleInput{{*Uuid::parse("00000000-0000-0000-0000-00000000000a")}, nullptr};
  config::KubernetesClusterConfig nodes;
  nodes.control_plane_nodes = {{"cp1", 22, "root", std::nullopt}};
  nodes.worker_nodes = {{"w1", 22, "ops", "/keys/w1"}};
  expected.infrastructure = config::Infrastructure{config::Infrastructure::K8sInstallation{nodes}};
  expected.settings.name = "demo";
  expected.settings.env = "test";
  expected.settings.ssh =
      config::SshConfig{"root", {"~/.ssh/id_ed25519.pub"}, {"~/.ssh/id_ed25519"}, std::nullopt};
  // config.yaml never holds the registry password: reading fills it from the environment.
  expected.settings.harbor =
      config::HarborConfig{"registry.example", "robot", config::default_harbor_password()};
  expected.settings.global = config::GlobalApplicationValues{"apps.example"};
  config::SmtpClientValues smtp;
  smtp.host = "mail.example";
  smtp.password = SecretString("hidden-smtp-7");
  expected.platform_core = config::PlatformCoreApplicationValues{smtp, std::nullopt};
  // Comparing the serialized text first shows a readable difference when the two configurations
  // disagree; the equality check then covers fields that serialization may not show.
  EXPECT_EQ(config::serialize_config(*saved).value_or(""),
            config::serialize_config(expected).value_or("-"));
  EXPECT_TRUE(*saved == expected);

  // The summary printed on stdout includes the SMTP default port 587 and shows the password as
  // asterisks.
  const std::string out = slurp(m_dir->path() / "stdout");
  EXPECT_THAT(out, HasSubstr("\n  SMTP host: mail.example\n  SMTP port: 587\n"));
  EXPECT_THAT(out, HasSubstr("\n  Password: ********\n"));
  // Secrets typed hidden must appear neither on the screen nor in the redirected output.
  for (const std::string secret : {"hidden-harbor-9", "hidden-smtp-7"}) {
    EXPECT_THAT(screen, Not(HasSubstr(secret)));
    EXPECT_THAT(out, Not(HasSubstr(secret)));
  }
}

// Covers both cases: no terminal at all, and a terminal whose standard input is not one. Each
// fails with 63 and writes no configuration.
TEST_F(WizardE2eTest, WithoutATerminalTheWizardRefusesAndWritesNothing) {
  // Standard error to a pipe (and standard input from /dev/null).
  const auto piped = run(k_installer, {"--ignore-update", "--state-path", state().native()});
  EXPECT_EQ(piped.exit_code, 63);
  EXPECT_THAT(piped.stderr_text, HasSubstr("Wizard failed: not a terminal\n"));
  EXPECT_FALSE(std::filesystem::exists(state() / "config.yaml"));

  // Inside tmux, stdout is redirected to a file and stdin comes from /dev/null, so the message
  // names standard input and points to --config.
  auto tmux = session(installer_command(" < /dev/null"));
  if (!tmux) GTEST_SKIP() << "tmux is not installed";
  EXPECT_TRUE(tmux->wait_for("exit status 63"));
  EXPECT_THAT(tmux->history(),
              HasSubstr("Wizard failed: standard input is not a terminal; use --config <file> to "
                        "run without the interactive wizard"));
  EXPECT_FALSE(std::filesystem::exists(state() / "config.yaml"));
}

// dash, unlike an interactive bash, does not restore the terminal settings of a job that died:
// what stty shows afterwards is what the installer left.
TEST_F(WizardE2eTest, CtrlCAtAPromptEndsByTheSignalWithTheTerminalRestored) {
  // An interactive dash leaves the terminal as the dead job left it, so stty shows the installer's
  // own cleanup.
  auto tmux = session("dash -i");
  if (!tmux) GTEST_SKIP() << "tmux is not installed";
  tmux->type(k_installer + " --state-path " + state().native() + " --ignore-update");
  tmux->send_keys({"Enter"});
  ASSERT_TRUE(tmux->wait_for(std::string(k_bundles_question)));
  // Ctrl-C is sent while the first question is open.
  tmux->send_keys({"C-c"});
  tmux->type("echo rc=$?; stty -a");
  tmux->send_keys({"Enter"});
  // rc=130 is the shell's status for a job killed by SIGINT (128 plus the signal number).
  ASSERT_TRUE(tmux->wait_for("rc=130"));
  // Waiting for stty's output ensures the history below already contains it.
  ASSERT_TRUE(tmux->wait_for("icanon"));
  const std::string screen = tmux->history();
  // Only the text after the interrupt is searched, so the installer's earlier screen cannot
  // satisfy the flag checks.
  const std::string settings = screen.substr(screen.find("rc=130"));
  for (const std::string flag : {"icanon", "echo", "isig", "icrnl", "ixon", "iexten"}) {
    // Each flag must stand as a whole word. A cleared flag such as "-icanon" fails, because a '-'
    // precedes it.
    EXPECT_TRUE(std::regex_search(settings, std::regex("(^|\\s)" + flag + "(\\s|$)")))
        << flag << "\n"
        << settings;
  }
  // The control characters must be restored, in addition to the mode flags.
  EXPECT_THAT(settings, HasSubstr("susp = ^Z"));
  EXPECT_THAT(settings, HasSubstr("quit = ^\\"));
  EXPECT_THAT(screen, HasSubstr("Interrupted: leaving the configuration wizard; nothing is saved"));
  EXPECT_THAT(screen, Not(HasSubstr("Wizard failed")));
  EXPECT_FALSE(std::filesystem::exists(state() / "config.yaml"));
  EXPECT_FALSE(std::filesystem::exists(state() / "meta.yaml"));
}

}  // namespace
}  // namespace tessaly
