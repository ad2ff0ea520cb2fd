// Real processes through the helper: exit statuses, signals, pipes under load, stdin, cwd and
// environment, time limits, cancellation, process groups, logging.
#include <signal.h>
#include <sys/resource.h>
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
#include "support/files.h"
#include "support/log.h"
#include "testing/child_process.h"

namespace tessaly::process {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The text of a file, empty when it cannot be read (not there yet).
std::string file_text(const std::filesystem::path& path) { return read_file(path).value_or(""); }

// Runs the script through /bin/sh -c, so errors about such a command name '/bin/sh' rather than
// the script, as the output-limit messages below expect.
Command shell(std::string script) { return Command{.program = "/bin/sh", .args = {"-c", script}}; }

// A failed run counts as a test failure but still returns a default Outcome, so the caller's own
// checks then fail on its empty fields.
Outcome run_ok(const Command& command, std::stop_token stop = {}) {
  auto outcome = run(command, std::move(stop));
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().chain());
  return outcome ? *outcome : Outcome{};
}

// Waits (bounded) until the child has written `path`, so it is known to be set up.
pid_t wait_for_pid_file(const std::filesystem::path& path) {
  // Polls up to 1000 times at 10 ms, about ten seconds in all; the newline marks the pid as fully
  // written, since an early read could see only some of its digits.
  for (int i = 0; i < 1000 && file_text(path).find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return static_cast<pid_t>(std::atoi(file_text(path).c_str()));
}

// A process is gone when it no longer exists or is only a zombie waiting for its reaper.
bool process_gone(pid_t pid) { return testing::process_ends_within(pid, 5s); }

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
  // SIGPIPE stays ignored here only for the loop and is restored after it; the SIGPIPE case passes
  // only if the child gets the default action back, since an ignored SIGPIPE would not end the
  // shell.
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
  // A fixed seed makes the 6 MiB of letters the same in every run.
  std::mt19937 random(7);
  for (auto& c : input) {
    c = static_cast<char>('a' + random() % 26);
  }
  // tee blocks once a full output pipe goes unread, so this passes only if the helper keeps
  // reading stdout and stderr while still writing stdin; writing all input first would stall both
  // sides.
  Command command{.program = "tee", .args = {"/dev/stderr"}, .stdin_data = SecretString(input)};
  const Outcome outcome = run_ok(command);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(outcome.stdout_text == input);
  EXPECT_TRUE(outcome.stderr_text == input);
}

TEST(ProcessRun, StdinIsEmptyByDefaultAndMayBeClosedEarly) {
  // cat ends only when its input reaches end of file, so this run returns only because the child
  // gets an empty input.
  EXPECT_EQ(run_ok(Command{.program = "cat"}).stdout_text, "");
  // The child reads one byte of 8 MiB and exits; the unread rest must not hurt us (EPIPE).
  const Outcome outcome = run_ok(Command{.program = "head",
                                         .args = {"-c", "1"},
                                         .stdin_data = SecretString(std::string(8 << 20, 'x'))});
  // 8 << 20 is 8 MiB, far more than a pipe buffer, so writes fail once head exits; the run must
  // still report head's own status and byte.
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.stdout_text, "x");
}

TEST(ProcessRun, RunsInGivenDirectoryWithEnvironmentOverlay) {
  TempDir dir = TempDir::create("proc-test-").value();
  ::setenv("TESSALY_TEST_KEPT", "kept", 1);
  ::setenv("TESSALY_TEST_REMOVED", "present", 1);
  ::setenv("TESSALY_TEST_REPLACED", "old", 1);
  // ${VAR-unset} prints unset only when the variable is absent, which tells the removed variable
  // apart from one set to an empty value.
  Command command = shell(
      "pwd; echo \"$TESSALY_TEST_KEPT|${TESSALY_TEST_REMOVED-unset}|$TESSALY_TEST_REPLACED|"
      "$TESSALY_TEST_NEW\"");
  command.cwd = dir.path();
  // The value with a space and an '=' must reach the child unchanged, and the replacement wins
  // over the inherited old value.
  command.env = {{"TESSALY_TEST_REPLACED", "new"}, {"TESSALY_TEST_NEW", "a b=c"}};
  // env_remove drops a variable the child would otherwise inherit from this process, which set it
  // above.
  command.env_remove = {"TESSALY_TEST_REMOVED"};
  const Outcome outcome = run_ok(command);
  EXPECT_EQ(outcome.stdout_text,
            std::filesystem::canonical(dir.path()).string() + "\nkept|unset|new|a b=c\n");
}

TEST(ProcessRun, LooksProgramUpBeforeTheChildChangesDirectory) {
  TempDir dir = TempDir::create("proc-test-").value();
  std::filesystem::create_directories(dir.path() / "bin");
  const auto tool = dir.path() / "bin" / "tool";
  ASSERT_TRUE(write_file_atomic(tool, "#!/bin/sh\necho \"ran in $(pwd)\"\n", 0755).has_value());
  const auto old_cwd = std::filesystem::current_path();
  const std::string old_path = ::getenv("PATH");
  // With this process in the temporary directory, the relative PATH entry bin names dir/bin, while
  // under / nothing matches.
  std::filesystem::current_path(dir.path());
  ::setenv("PATH", ("bin:" + old_path).c_str(), 1);
  // "bin" is relative to our cwd; the child starts in "/", where no bin/tool exists.
  const Outcome by_name = run_ok(Command{.program = "tool", .cwd = "/"});
  // A name with a slash skips the PATH search but is still relative to this process's directory;
  // it too runs although the child starts in /.
  const Outcome by_path = run_ok(Command{.program = "bin/tool", .cwd = "/"});
  ::setenv("PATH", old_path.c_str(), 1);
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(by_name.stdout_text, "ran in /\n");
  EXPECT_EQ(by_path.stdout_text, "ran in /\n");
}

TEST(ProcessRun, RunsFromManyThreadsAtOnce) {
  // Eight threads run ten commands each; thread t fills slots t*10 to t*10+9, so no two threads
  // write the same string and no lock is needed.
  std::vector<std::string> outputs(8 * 10);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&outputs, t] {
        for (std::size_t i = 0; i < 10; ++i) {
          const std::size_t n = t * 10 + i;
          outputs[n] = run_ok(Command{.program = "echo", .args = {std::to_string(n)}}).stdout_text;
        }
      });
    }
  }
  for (std::size_t n = 0; n < outputs.size(); ++n) {
    EXPECT_EQ(outputs[n], std::to_string(n) + "\n");
  }
}

TEST(ProcessRun, KeepsHeadOrTailOfCappedStreams) {
  struct Case {
    std::optional<std::size_t> limit;
    Keep keep;
    std::string expected;
    bool truncated;
  };
  // Both streams get the same ten bytes; a cap of 4 keeps abcd from the head or ghij from the
  // tail, and a cap of exactly 10 keeps all ten untruncated.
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

// Output past the limit on either captured stream: the call fails naming the program, the
// limit and the stream, and the child and its group are gone and reaped. A truncating capture
// still counts every byte read; output at the limit, or to the log file, is fine.
TEST(ProcessRun, OutputPastTheLimitStopsTheChild) {
  TempDir dir = TempDir::create("proc-test-").value();
  const auto pid_file = dir.path() / "writer";
  // Appended to a script, this runs its command in the background, writes that job's pid to
  // pid_file and waits, so the end of each case can check that the job died with the group.
  const std::string record = "& echo $! > '" + pid_file.string() + "'; wait";
  struct Case {
    Command command;
    std::string error;  // empty: succeeds
  };
  std::vector<Case> cases;
  cases.push_back({Command{.program = "yes"},
                   "Output of 'yes' exceeds 4 KiB on standard output; the process was stopped"});
  cases.push_back({shell("yes >&2 " + record),
                   "Output of '/bin/sh' exceeds 4 KiB on standard error; the process was stopped"});
  cases.push_back(
      {shell("yes " + record),
       "Output of '/bin/sh' exceeds 4 KiB on standard output; the process was stopped"});
  // The capture keeps only 16 bytes, yet the 4096-byte output limit still trips, since it counts
  // every byte read rather than the bytes kept.
  cases.back().command.capture_limit = 16;
  cases.push_back({Command{.program = "head", .args = {"-c", "4096", "/dev/zero"}}, ""});
  cases.push_back({shell("head -c 100000 /dev/zero"), ""});
  cases.back().command.output = Output::LogFile;
  cases.back().command.log_file = dir.path() / "log";
  for (Case& c : cases) {
    std::filesystem::remove(pid_file);
    c.command.output_limit = 4096;
    auto child = Child::spawn(c.command);
    ASSERT_TRUE(child.has_value()) << child.error().chain();
    const pid_t pid = child->pid();
    auto outcome = child->wait();
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
      EXPECT_EQ(outcome->exit_code, 0);
      continue;
    }
    ASSERT_FALSE(outcome.has_value()) << c.error;
    EXPECT_EQ(outcome.error().chain(), c.error);
    int status = 0;
    // WNOHANG with ECHILD means the pid was already reaped: a live child would give 0 and an
    // unreaped zombie its pid.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << c.error;  // reaped
    EXPECT_EQ(errno, ECHILD);
    if (std::filesystem::exists(pid_file)) {
      // wait_for_pid_file waits for the whole pid line; the background writer must be gone, having
      // been stopped with the group.
      EXPECT_TRUE(process_gone(wait_for_pid_file(pid_file))) << c.error;
    }
  }
}

// The default limit is 64 MiB: an endless writer ends there, and this process never holds much
// more than that.
TEST(ProcessRun, EndlessOutputStopsAtTheDefaultLimit) {
  const auto outcome = run(Command{.program = "yes"});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().chain(),
            "Output of 'yes' exceeds 64 MiB on standard output; the process was stopped");
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  // ru_maxrss is the peak resident size in KiB here, so the bound is 512 MiB, eight times the 64
  // MiB limit.
  EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "peak KiB";
}

TEST(ProcessRun, AppendsBothStreamsToLogFile) {
  TempDir dir = TempDir::create("proc-test-").value();
  const auto log_file = dir.path() / "tool.log";
  Command command = shell("echo out; echo err >&2");
  command.output = Output::LogFile;
  command.log_file = log_file;
  // The first run's outcome is discarded; it only puts one copy of the output in the log so the
  // second run can show that it appends.
  run_ok(command);
  const Outcome outcome = run_ok(command);
  EXPECT_EQ(outcome.stdout_text, "");
  // Both streams go to the one file in the order the shell wrote them: two runs give out, err,
  // out, err.
  EXPECT_EQ(file_text(log_file), "out\nerr\nout\nerr\n");
  struct stat info {};
  ASSERT_EQ(::stat(log_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ProcessRun, RoutesEachStreamOnItsOwn) {
  struct Case {
    Output out;
    Output err;
    std::string captured_out;
    std::string captured_err;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {Output::Capture, Output::LogFile, "out\n", "", "err\n"},
      {Output::LogFile, Output::Capture, "", "err\n", "out\n"},
  };
  for (const auto& c : cases) {
    TempDir dir = TempDir::create("proc-test-").value();
    const auto log_file = dir.path() / "tool.log";
    // The file starts with before so the check shows the logged stream is appended, not written
    // over it.
    ASSERT_TRUE(write_file_atomic(log_file, "before\n").has_value());
    Command command = shell("echo out; echo err >&2");
    command.output = c.out;
    command.stderr_output = c.err;
    command.log_file = log_file;
    const Outcome outcome = run_ok(command);
    EXPECT_EQ(outcome.stdout_text, c.captured_out);
    EXPECT_EQ(outcome.stderr_text, c.captured_err);
    EXPECT_EQ(file_text(log_file), "before\n" + c.logged);
  }
}

TEST(ProcessRun, TellsEachStopStepBeforeItsSignal) {
  struct Case {
    std::string trap;  // the shell's answer to SIGINT
    bool by_stop_token;
    std::vector<StopStep> steps;
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::chrono::milliseconds grace;  // long where the shell is expected to end in it
  };
  // The first case ends inside its 10 s grace, so only the time-limit step is told; the second
  // ignores SIGINT, so after its 300 ms grace the kill step follows; the third is stopped by the
  // token.
  const std::vector<Case> cases = {
      {"trap 'exit 5' INT", false, {StopStep::TimeLimit}, 5, std::nullopt, 10s},
      {"trap '' INT", false, {StopStep::TimeLimit, StopStep::Kill}, std::nullopt, SIGKILL, 300ms},
      {"trap 'exit 6' INT", true, {StopStep::Cancel}, 6, std::nullopt, 10s},
  };
  for (const auto& c : cases) {
    TempDir dir = TempDir::create("proc-test-").value();
    const auto ready = dir.path() / "ready";
    // The shell waits in the foreground on its own loop so that a trap runs at once.
    Command command =
        shell(c.trap + "; echo $$ > '" + ready.string() + "'; while :; do sleep 0.05; done");
    command.time_limit_signal = SIGINT;
    command.cancel_signal = SIGINT;
    command.grace_period = c.grace;
    if (!c.by_stop_token) {
      command.time_limit = 300ms;
    }
    std::vector<StopStep> steps;
    std::vector<Clock::time_point> times;
    pid_t pid = -1;
    bool alive_when_told = true;
    // kill(pid, 0) succeeds only while the process exists, so alive_when_told shows each step is
    // told before its signal ends the child; pid is filled in right after spawn.
    command.on_stop_step = [&](StopStep step) {
      steps.push_back(step);
      times.push_back(Clock::now());
      alive_when_told = alive_when_told && ::kill(pid, 0) == 0;
    };
    auto child = Child::spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().chain();
    pid = child->pid();
    // The trap is set before the echo, so once the file holds the shell's own pid the trap is in
    // place and the spawned process is that shell.
    ASSERT_EQ(wait_for_pid_file(ready), pid);
    std::stop_source stop;
    if (c.by_stop_token) {
      stop.request_stop();
    }
    const auto outcome = child->wait(stop.get_token());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
    EXPECT_EQ(steps, c.steps) << c.trap;
    EXPECT_TRUE(alive_when_told) << c.trap;
    EXPECT_EQ(outcome->exit_code, c.exit_code) << c.trap;
    EXPECT_EQ(outcome->signal, c.signal) << c.trap;
    EXPECT_EQ(outcome->timed_out, !c.by_stop_token) << c.trap;
    EXPECT_EQ(outcome->cancelled, c.by_stop_token) << c.trap;
    EXPECT_FALSE(outcome->unreaped) << c.trap;
    // Two times are recorded only in the kill case; the kill step must come at least the 300 ms
    // grace after the time-limit step.
    if (times.size() == 2) {
      EXPECT_GE(times[1] - times[0], 300ms) << "SIGKILL only once the grace period has passed";
    }
  }
}

TEST(ProcessRun, TimeLimitKillsGroupThatIgnoresFirstSignal) {
  TempDir dir = TempDir::create("proc-test-").value();
  const auto pid_file = dir.path() / "grandchild";
  Command command =
      shell("trap '' TERM; sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30");
  // Long enough for the shell to set its trap on a loaded machine: a TERM that came first
  // would end it, and the test would see no kill.
  command.time_limit = 1s;
  // The trap makes TERM ignored in the shell and, as an ignored signal stays ignored across fork
  // and exec, in both sleeps; after the 1 s limit and 200 ms grace only SIGKILL ends them.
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
  // SIGINT rather than SIGKILL shows the child ended at the first signal and the grace period
  // never led to a kill.
  EXPECT_EQ(outcome.signal, SIGINT);
}

TEST(ProcessRun, KilledProcessIsLeftBehindAfterTheReapLimit) {
  // With no time at all to end after SIGKILL, the wait gives the process up instead of blocking.
  Command command = shell("trap '' TERM; sleep 30");
  command.time_limit = 1s;  // time for the trap (see above)
  command.grace_period = 100ms;
  // A reap limit of zero gives the process no time to be collected after SIGKILL, so the wait
  // returns with it unreaped.
  command.reap_limit = 0ms;
  auto child = Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  const pid_t pid = child->pid();
  const auto outcome = child->wait();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_TRUE(outcome->unreaped);
  EXPECT_FALSE(outcome->exit_code || outcome->signal);
  EXPECT_FALSE(child->wait().has_value());
  EXPECT_TRUE(process_gone(pid));  // SIGKILL went out; nobody reaps the zombie
}

TEST(ProcessRun, StopTokenSendsCancelSignalToGroupFirst) {
  TempDir dir = TempDir::create("proc-test-").value();
  const auto pid_file = dir.path() / "child";
  // The shell reports SIGINT and exits 7; its background sleep (SIGINT ignored, as for every
  // background job of a non-interactive shell) is left for the final kill of the group.
  Command command = shell("trap 'echo got INT; exit 7' INT; sleep 30 & echo $! > '" +
                          pid_file.string() + "'; wait");
  // The 5 s grace leaves the trap time to run before any final kill.
  command.cancel_signal = SIGINT;
  command.grace_period = 5s;
  auto child = Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  // Waiting for the pid file ensures the trap, set before the background job starts, is in place
  // before the stop.
  const pid_t grandchild = wait_for_pid_file(pid_file);
  std::stop_source stop;
  stop.request_stop();
  const auto outcome = child->wait(stop.get_token());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(outcome->timed_out);
  // Exit 7 and the captured line show the shell ran its trap rather than dying of the signal.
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
  TempDir dir = TempDir::create("proc-test-").value();
  const auto pid_file = dir.path() / "grandchild";
  pid_t pid = -1;
  pid_t grandchild = -1;
  {
    // The Child leaves scope at the closing brace without any wait, so its destruction must kill
    // and reap the shell and the background sleep.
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
  // A name not found in PATH, a missing absolute path and a missing working directory each fail to
  // start; the last adds the directory step as a cause after the program's name.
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
  // The debug filter lets Debug lines through and the sink gathers each line, so the command line
  // logged during the run can be checked.
  log::set_filter("debug");
  log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  // The secret is masked only in the log: the child still receives every argument whole, as the
  // echoed output shows.
  Command command{.program = "echo",
                  .args = {"login", "--password=hunter2secret", "token hunter2secret"},
                  .secrets = {"hunter2secret"},
                  .log_target = "installer_commons::test"};
  const Outcome outcome = run_ok(command);
  log::reset_for_tests();
  EXPECT_EQ(outcome.stdout_text, "login --password=hunter2secret token hunter2secret\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("installer_commons::test"));
  // Arguments holding a space or an '=' are quoted, and the secret inside each is replaced by ***.
  EXPECT_THAT(lines[0], HasSubstr("Running command: echo login '--password=***' 'token ***'"));
  EXPECT_THAT(lines[0], Not(HasSubstr("hunter2")));

  // A command that hides its command line logs nothing of it.
  lines.clear();
  log::set_filter("debug");
  log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  command.command_log = CommandLog::Hidden;
  run_ok(command);
  log::reset_for_tests();
  EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
}  // namespace tessaly::process
