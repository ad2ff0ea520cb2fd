// ValidateVmsExecutor against a real sshd whose one authorized key is bound to an answer script:
// each login takes the next line of a queue (ok, fail, hang, term) and records the command the
// step sent. The step's pauses are shortened to milliseconds and its port set to the server's.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/vm_provisioning/executors/validate_vms.h"
#include "commons/ssh/ssh_manager.h"
#include "commons/ssh/test_keys.h"
#include "testing/log_capture.h"
#include "testing/sshd_suite.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaly::test::LogCapture;

// Forced command for every login with the test key. It appends the command the client asked for to
// "commands", pops the first line of "queue" and acts on it. ok exits 0, and fail writes "  boom
// " to stderr and exits 1, which the step logs as just "boom". hang sleeps 5s, beyond any limit
// used here, and term ends the shell with SIGTERM. An empty queue or an unknown word exits 3.
constexpr const char* k_answer_script = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$SSH_ORIGINAL_COMMAND" >>"$here/commands"
action=$(head -n 1 "$here/queue")
sed -i 1d "$here/queue"
case "$action" in
  ok) exit 0 ;;
  fail) printf '  boom  \n' >&2; exit 1 ;;
  hang) exec sleep 5 ;;
  term) kill -TERM $$ ;;
esac
exit 3
)";

class ValidateVmsSshd : public tessaly::testing::SshdSuite<ValidateVmsSshd> {
 public:
  // Creates the answers directory and its script. It then returns options whose authorized key
  // carries a command= prefix, so sshd runs the script instead of whatever the client sent.
  static tessaly::testing::Sshd::Options sshd_options() {
    s_answers = std::make_unique<tessaly::testing::TempTree>("validate-vms-answers");
    const fs::path script = s_answers->path() / "answer.sh";
    tessaly::testing::write_text(script, k_answer_script);
    // The script must be executable for sshd to run it as the forced command.
    fs::permissions(script, fs::perms::owner_all);
    tessaly::testing::Sshd::Options options;
    options.authorized_keys.push_back("command=\"" + script.string() + "\" " +
                                      ssh::test_keys::key_text("ed25519.pub"));
    return options;
  }

 protected:
  // A context with the machines, all at 127.0.0.1, and the test key; a fresh state directory.
  InstallContext context(const std::vector<std::string>& names) {
    // Replacing the tree gives each case its own state directory, so host keys and state from an
    // earlier case never carry over.
    m_state = std::make_unique<tessaly::testing::TempTree>("validate-vms-state");
    config::Config config;
    config.settings.ssh = ssh::test_keys::identity(s_sshd->user(), "ed25519");
    InstallContext ctx(std::move(config), m_state->path());
    std::vector<ProvisionedVM> vms;
    for (const auto& name : names) vms.push_back({name, "127.0.0.1", VMRole::Worker});
    ctx.state.vms = vms;
    return ctx;
  }
  // Pauses start at 5ms and double up to 60ms; machine_lines mirrors this when it predicts the
  // waiting lines.
  ValidateVmsSettings settings(int attempts) const {
    ValidateVmsSettings shortened;
    shortened.port = s_sshd->port();
    shortened.attempts = attempts;
    shortened.first_pause = 5ms;
    shortened.max_pause = 60ms;
    return shortened;
  }
  // Also deletes "commands", so that commands() sees only the logins of the current case.
  static void queue(const std::vector<std::string>& actions) {
    std::string text;
    for (const auto& action : actions) text += action + "\n";
    tessaly::testing::write_text(s_answers->path() / "queue", text);
    fs::remove(s_answers->path() / "commands");
  }
  // An absent file reads as an empty list, meaning that no login reached the script.
  static std::vector<std::string> commands() {
    std::ifstream in(s_answers->path() / "commands");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The step's own lines: the SSH client's lines name their target as user@host:port.
  static std::vector<std::string> step_lines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
      if (line.find('@') == std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  static inline std::unique_ptr<tessaly::testing::TempTree> s_answers;
  std::unique_ptr<tessaly::testing::TempTree> m_state;
};

// The three lines the step logs before its first machine; the last one carries the machine count.
std::vector<std::string> header(std::size_t machines) {
  return {"INFO Validating SSH connectivity to provisioned VMs...",
          "INFO VMs are booting and initializing. This may take several minutes...",
          fmt::format("INFO Waiting for all {} VMs to become accessible via SSH", machines)};
}

// Shared by the machine's own ERROR line and by the summary list, so both must carry the same
// text.
std::string unreachable(const std::string& name, int attempts) {
  return fmt::format(
      "{}: Failed to establish SSH connection to {} (127.0.0.1) after {} attempts. VM may "
      "still be booting or SSH service is not available.",
      name, name, attempts);
}

// The lines of one machine's attempts: `outcomes` holds "ok" or the warn text of each attempt.
std::vector<std::string> machine_lines(const std::string& name, int attempts,
                                       const std::vector<std::string>& outcomes) {
  std::vector<std::string> lines = {
      fmt::format("INFO Validating SSH connectivity to {} (127.0.0.1)", name)};
  // Pauses mirror settings(): 5, 10, 20 and 40, then 60 for every later retry. Ten failures
  // therefore log nine waits, the last five of them 60ms. No wait follows the last attempt.
  int pause = 5;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const int attempt = static_cast<int>(i) + 1;
    lines.push_back(
        fmt::format("INFO   Attempt {}/{} - connecting to 127.0.0.1...", attempt, attempts));
    if (outcomes[i] == "ok") {
      lines.push_back(fmt::format("INFO ✓ {} is accessible via SSH", name));
      return lines;
    }
    // Each non-ok outcome is a format string whose two {} take the attempt number and the attempt
    // count, e.g. "Connection failed (attempt 3/10): boom".
    lines.push_back(
        fmt::format("WARN   ✗ {}", fmt::format(fmt::runtime(outcomes[i]), attempt, attempts)));
    if (attempt < attempts) {
      lines.push_back(fmt::format("INFO   Waiting {}ms before next retry...", pause));
      pause = std::min(pause * 2, 60);
    }
  }
  // Reached only when no attempt answered ok.
  lines.push_back("ERROR Validation failed for " + unreachable(name, attempts));
  return lines;
}

TEST_F(ValidateVmsSshd, AttemptsPausesAndFailuresAsLogged) {
  const std::string failed = "Connection failed (attempt {}/{}): boom";
  struct Case {
    const char* name;
    std::vector<std::string> vms;
    int attempts;
    // Per-attempt time limit, passed to the step as attempt_limit.
    std::chrono::milliseconds limit;
    std::vector<std::string> queue;
    // Per machine, the outcome of each attempt ("ok" or the warn text).
    std::vector<std::vector<std::string>> outcomes;
    std::vector<std::string> failed;  // machines that never answered, in order
  };
  // Ten failures, one for each allowed attempt.
  const std::vector<std::string> ten_failures(10, failed);
  // vm-a takes the ten fails and gives up, then vm-b reads fail, ok. vm-b's single wait is 5ms,
  // which shows that the pause restarts for each machine.
  std::vector<std::string> fail_ten_then_fail_ok(10, "fail");
  fail_ten_then_fail_ok.insert(fail_ten_then_fail_ok.end(), {"fail", "ok"});
  // With two attempts, the third case's queue is read in machine order: fail, fail for vm-a, ok
  // for vm-b, and fail, fail for vm-c. hang outlasts the 1s limit and is logged as a timeout. term
  // leaves stderr empty, so its warn text ends right after ": ".
  const Case cases[] = {
      {"third attempt answers",
       {"vm-a"},
       10,
       10s,
       {"fail", "fail", "ok"},
       {{failed, failed, "ok"}},
       {}},
      {"pauses restart per machine",
       {"vm-a", "vm-b"},
       10,
       10s,
       fail_ten_then_fail_ok,
       {ten_failures, {failed, "ok"}},
       {"vm-a"}},
      {"two of three never answer",
       {"vm-a", "vm-b", "vm-c"},
       2,
       10s,
       {"fail", "fail", "ok", "fail", "fail"},
       {{failed, failed}, {"ok"}, {failed, failed}},
       {"vm-a", "vm-c"}},
      {"a hanging command runs into the limit",
       {"vm-a"},
       2,
       1s,
       {"hang", "ok"},
       {{"SSH attempt timed out after 1s (attempt {}/{})", "ok"}},
       {}},
      {"a command ended by a signal",
       {"vm-a"},
       2,
       10s,
       {"term", "ok"},
       {{"Connection failed (attempt {}/{}): ", "ok"}},
       {}},
  };
  for (const auto& c : cases) {
    // Each case rewrites the queue and builds a fresh context before running.
    queue(c.queue);
    InstallContext ctx = context(c.vms);
    ValidateVmsSettings shortened = settings(c.attempts);
    shortened.attempt_limit = c.limit;
    LogCapture log;
    const auto result = ValidateVmsExecutor(shortened).execute(ctx, {});

    std::vector<std::string> expected = header(c.vms.size());
    std::size_t attempts_made = 0;
    for (std::size_t i = 0; i < c.vms.size(); ++i) {
      const auto lines = machine_lines(c.vms[i], c.attempts, c.outcomes[i]);
      expected.insert(expected.end(), lines.begin(), lines.end());
      // Each attempt is one login, and each login records one command.
      attempts_made += c.outcomes[i].size();
    }
    // Success adds one closing line. Failure adds a summary of the failed machines in order, each
    // with the same text as its own ERROR line.
    if (c.failed.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().chain();
      expected.push_back("INFO ✓ All provisioned VMs are accessible and ready!");
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().chain(),
                fmt::format("SSH validation failed for {} VM(s). Check the logs above for details.",
                            c.failed.size()));
      expected.push_back(fmt::format("ERROR SSH validation failed for {} VM(s):", c.failed.size()));
      for (const auto& name : c.failed) {
        expected.push_back("ERROR   - " + unreachable(name, c.attempts));
      }
    }
    EXPECT_EQ(step_lines(log), expected) << c.name;
    // Every login asked for the same probe command.
    EXPECT_EQ(commands(), std::vector<std::string>(attempts_made, "echo SSH connection successful"))
        << c.name;
    // The list of machines in the state stays as it was.
    EXPECT_EQ(ctx.state.vms->size(), c.vms.size()) << c.name;
  }
}

TEST_F(ValidateVmsSshd, ChangedHostKeyFailsEveryAttemptAndKeepsTheFile) {
  queue({});
  InstallContext ctx = context({"vm-a"});
  const fs::path known_hosts = ctx.ssh->known_hosts_path();
  const std::string stranger = ssh::test_keys::key_text("stranger.pub");
  // Seeds the stranger key for this server's bracketed host and port, with its trailing comment
  // cut off at the last space.
  const std::string seeded =
      fmt::format("[127.0.0.1]:{} {}\n", s_sshd->port(), stranger.substr(0, stranger.rfind(' ')));
  tessaly::testing::write_text(known_hosts, seeded);
  LogCapture log;
  const auto result = ValidateVmsExecutor(settings(10)).execute(ctx, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "SSH validation failed for 1 VM(s). Check the logs above for details.");
  std::size_t rejected = 0;
  for (const auto& line : log.lines()) {
    if (!line.starts_with("WARN   ✗ SSH error (attempt ")) continue;
    ++rejected;
    EXPECT_THAT(line, ::testing::HasSubstr(fmt::format("): host key rejected for {}@127.0.0.1:{}",
                                                       s_sshd->user(), s_sshd->port())));
    EXPECT_THAT(line, ::testing::HasSubstr(known_hosts.string() + " (line 1)"));
  }
  EXPECT_EQ(rejected, 10u);
  // A rejected host key stops each attempt before any command runs, so the script recorded
  // nothing.
  EXPECT_TRUE(commands().empty());
  // The seeded file is kept exactly as written.
  EXPECT_EQ(tessaly::testing::read_text(known_hosts), seeded);
}

TEST_F(ValidateVmsSshd, StopRequestEndsAPause) {
  queue({"fail"});
  InstallContext ctx = context({"vm-a"});
  ValidateVmsSettings long_pause = settings(10);
  long_pause.first_pause = 60s;
  std::stop_source source;
  // Requests a stop after one second, well inside the 60s first pause. The jthread joins when the
  // test ends.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(1s);
    source.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto result = ValidateVmsExecutor(long_pause).execute(ctx, source.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "SSH validation of provisioned VMs was interrupted");
  // The bound is far below the 60s pause, so the pause must have ended on the stop request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // Only the first attempt ran before the stop.
  EXPECT_EQ(commands().size(), 1u);
}

}  // namespace
}  // namespace tessaly
