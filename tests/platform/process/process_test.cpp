// Real processes through the helper: exit statuses, signals, pipes under load, stdin, cwd and
// environment, time limits, cancellation, process groups, logging.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/child.h"
#include "platform/process/run.h"
#include "support/log.h"

namespace tessaly::process {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "proc-test-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(m_path); }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

Command shell(std::string script) { return Command{.program = "/bin/sh", .args = {"-c", script}}; }

Outcome run_ok(const Command& command, std::stop_token stop = {}) {
  auto outcome = run(command, std::move(stop));
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().chain());
  return outcome ? *outcome : Outcome{};
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits (bounded) until the child has written `path`, so it is known to be set up.
pid_t wait_for_pid_file(const std::filesystem::path& path) {
  for (int i = 0; i < 1000 && read_text(path).find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return static_cast<pid_t>(std::atoi(read_text(path).c_str()));
}

// A process is gone when it no longer exists or is only a zombie waiting for its reaper. A
// SIGKILL is delivered asynchronously, so this waits (bounded) for that to happen.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
    const auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcessRun, ReportsExitStatusOrSignal) {
  struct Case {
    std::string script;
    std::optional<int> exit_code;
    std::optional<int> signal;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"kill -KILL $$", std::nullopt, SIGKILL},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      // SIGPIPE is back at its default in the child even when we ignore it.
      {"kill -PIPE $$", std::nullopt, SIGPIPE},
  };
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGPIPE, &ignore, &previous);
  for (const auto& c : cases) {
    const Outcome outcome = run_ok(shell(c.script));
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(outcome.signal, c.signal) << c.script;
    EXPECT_FALSE(outcome.timed_out || outcome.cancelled) << c.script;
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(ProcessRun, PumpsLargeInputAndBothOutputsAtOnce) {
  // tee copies stdin to stdout and stderr together: all three pipes are full at the same time.
  std::string input(6 * 1024 * 1024, '\0');
  std::mt19937 random(7);
  for (auto& c : input) {
    c = static_cast<char>('a' + random() % 26);
  }
  Command command{.program = "tee", .args = {"/dev/stderr"}, .stdin_data = input};
  const Outcome outcome = run_ok(command);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(outcome.stdout_text == input);
  EXPECT_TRUE(outcome.stderr_text == input);
}

TEST(ProcessRun, StdinIsEmptyByDefaultAndMayBeClosedEarly) {
  EXPECT_EQ(run_ok(Command{.program = "cat"}).stdout_text, "");
  // The child reads one byte of 8 MiB and exits; the unread rest must not hurt us (EPIPE).
  const Outcome outcome = run_ok(
      Command{.program = "head", .args = {"-c", "1"}, .stdin_data = std::string(8 << 20, 'x')});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.stdout_text, "x");
}

TEST(ProcessRun, RunsInGivenDirectoryWithEnvironmentOverlay) {
  ScratchDir dir;
  ::setenv("TESSALY_TEST_KEPT", "kept", 1);
  ::setenv("TESSALY_TEST_REMOVED", "present", 1);
  ::setenv("TESSALY_TEST_REPLACED", "old", 1);
  Command command = shell(
      "pwd; echo \"$TESSALY_TEST_KEPT|${TESSALY_TEST_REMOVED-unset}|$TESSALY_TEST_REPLACED|"
      "$TESSALY_TEST_NEW\"");
  command.cwd = dir.path();
  command.env = {{"TESSALY_TEST_REPLACED", "new"}, {"TESSALY_TEST_NEW", "a b=c"}};
  command.env_remove = {"TESSALY_TEST_REMOVED"};
  const Outcome outcome = run_ok(command);
  EXPECT_EQ(outcome.stdout_text,
            std::filesystem::canonical(dir.path()).string() + "\nkept|unset|new|a b=c\n");
}

TEST(ProcessRun, KeepsHeadOrTailOfCappedStreams) {
  struct Case {
    std::optional<std::size_t> limit;
    Keep keep;
    std::string expected;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {std::nullopt, Keep::Head, "abcdefghij", false},
      {4, Keep::Head, "abcd", true},
      {4, Keep::Tail, "ghij", true},
      {10, Keep::Head, "abcdefghij", false},
  };
  for (const auto& c : cases) {
    Command command = shell("printf abcdefghij; printf abcdefghij >&2");
    command.capture_limit = c.limit;
    command.capture_keep = c.keep;
    const Outcome outcome = run_ok(command);
    EXPECT_EQ(outcome.stdout_text, c.expected);
    EXPECT_EQ(outcome.stderr_text, c.expected);
    EXPECT_EQ(outcome.stdout_truncated, c.truncated);
    EXPECT_EQ(outcome.stderr_truncated, c.truncated);
  }
}

TEST(ProcessRun, AppendsBothStreamsToLogFile) {
  ScratchDir dir;
  const auto log_file = dir.path() / "tool.log";
  Command command = shell("echo out; echo err >&2");
  command.output = Output::LogFile;
  command.log_file = log_file;
  run_ok(command);
  const Outcome outcome = run_ok(command);
  EXPECT_EQ(outcome.stdout_text, "");
  EXPECT_EQ(read_text(log_file), "out\nerr\nout\nerr\n");
  struct stat info {};
  ASSERT_EQ(::stat(log_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ProcessRun, TimeLimitKillsGroupThatIgnoresFirstSignal) {
  ScratchDir dir;
  const auto pid_file = dir.path() / "grandchild";
  Command command =
      shell("trap '' TERM; sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30");
  command.time_limit = 200ms;
  command.grace_period = 200ms;
  const Outcome outcome = run_ok(command);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.signal, SIGKILL);
  const pid_t grandchild = wait_for_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(ProcessRun, TimeLimitStopsAtFirstSignalWhenHonoured) {
  Command command = shell("sleep 30");
  command.time_limit = 100ms;
  command.time_limit_signal = SIGINT;
  const Outcome outcome = run_ok(command);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.signal, SIGINT);
}

TEST(ProcessRun, StopTokenSendsCancelSignalToGroupFirst) {
  ScratchDir dir;
  const auto pid_file = dir.path() / "child";
  // The shell reports SIGINT and exits 7; its background sleep (SIGINT ignored, as for every
  // background job of a non-interactive shell) is left for the final kill of the group.
  Command command = shell("trap 'echo got INT; exit 7' INT; sleep 30 & echo $! > '" +
                          pid_file.string() + "'; wait");
  command.cancel_signal = SIGINT;
  command.grace_period = 5s;
  auto child = Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  const pid_t grandchild = wait_for_pid_file(pid_file);
  std::stop_source stop;
  stop.request_stop();
  const auto outcome = child->wait(stop.get_token());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_code, 7);
  EXPECT_EQ(outcome->stdout_text, "got INT\n");
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(ProcessRun, StopFromAnotherThreadEndsTheWait) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const Outcome outcome = run_ok(shell("sleep 30"), stop.get_token());
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.signal, SIGTERM);
}

TEST(ProcessRun, DroppedChildIsKilledWithItsGroupAndReaped) {
  ScratchDir dir;
  const auto pid_file = dir.path() / "grandchild";
  pid_t pid = -1;
  pid_t grandchild = -1;
  {
    auto child = Child::spawn(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; wait"));
    ASSERT_TRUE(child.has_value()) << child.error().chain();
    pid = child->pid();
    grandchild = wait_for_pid_file(pid_file);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(ProcessRun, MissingProgramIsAnErrorNamingIt) {
  struct Case {
    Command command;
    std::string chain;
  };
  const std::vector<Case> cases = {
      {Command{.program = "tessaly-no-such-program"},
       "Failed to start 'tessaly-no-such-program': No such file or directory (os error 2)"},
      {Command{.program = "/nonexistent/tool"},
       "Failed to start '/nonexistent/tool': No such file or directory (os error 2)"},
      {Command{.program = "true", .cwd = "/nonexistent-dir"},
       "Failed to start 'true': Cannot enter working directory '/nonexistent-dir': No such file "
       "or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.command);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().chain(), c.chain);
  }
}

TEST(ProcessRun, LogsCommandLineWithSecretsMasked) {
  std::vector<std::string> lines;
  log::set_filter("debug");
  log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  Command command{.program = "echo",
                  .args = {"login", "--password=hunter2secret", "token hunter2secret"},
                  .secrets = {"hunter2secret"},
                  .log_target = "installer_commons::test"};
  const Outcome outcome = run_ok(command);
  log::reset_for_tests();
  EXPECT_EQ(outcome.stdout_text, "login --password=hunter2secret token hunter2secret\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("installer_commons::test"));
  EXPECT_THAT(lines[0], HasSubstr("Running command: echo login '--password=***' 'token ***'"));
  EXPECT_THAT(lines[0], Not(HasSubstr("hunter2")));
}

}  // namespace
}  // namespace tessaly::process
