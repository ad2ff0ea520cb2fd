/*
 * Test helpers for running programs through process::Command. run fills a Command from argv and
 * RunOptions, waits for it and flattens the outcome into a RunResult; Child keeps a spawned
 * process::Child whose output goes to a log file and stops it when dropped or reassigned. Liveness
 * comes from /proc/<pid>/stat, which process_ends_within and running read.
 */
#include "testing/child_process.h"

#include <signal.h>

#include <fstream>
#include <thread>

namespace tessaly::testing {

namespace {

process::Command command_for(const std::vector<std::string>& argv) {
  process::Command command;
  // An empty argv throws std::out_of_range from at(0); the remaining elements become the
  // arguments.
  command.program = argv.at(0);
  command.args.assign(argv.begin() + 1, argv.end());
  return command;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  process::Command command = command_for(argv);
  for (const auto& [name, value] : options.env) command.env.emplace_back(name, value);
  command.env_remove = options.unset_env;
  command.cwd = options.cwd;
  // Empty stdin_text leaves stdin_data unset rather than sending zero bytes.
  if (!options.stdin_text.empty()) command.stdin_data = SecretString(options.stdin_text);
  command.time_limit = options.timeout;
  RunResult result;
  auto outcome = process::run(command);
  // When the process could not be run at all, only err carries the error chain and exit_code stays
  // -1.
  if (!outcome) {
    result.err = outcome.error().chain();
    return result;
  }
  // A missing exit code, after a signal or a timeout, maps to -1.
  result.exit_code = outcome->exit_code.value_or(-1);
  result.timed_out = outcome->timed_out;
  result.out = std::move(outcome->stdout_text);
  result.err = std::move(outcome->stderr_text);
  return result;
}

std::optional<Child> Child::spawn(const std::vector<std::string>& argv,
                                  const std::filesystem::path& log_file) {
  process::Command command = command_for(argv);
  command.output = process::Output::LogFile;
  command.log_file = log_file;
  auto child = process::Child::spawn(command);
  // A failed spawn yields nullopt and its error is dropped.
  if (!child) return std::nullopt;
  return Child(std::move(*child));
}

bool process_ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Polls every 10 ms: an unreadable or vanished stat file reads as an empty line, meaning the
    // process is gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const auto close = stat.rfind(')');
    // The state follows the last ')' after one blank, so "12 (a) b) Z ..." is found to be a zombie
    // despite the ')' inside the name.
    if (stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Child::running() const {
  if (!m_child) return false;
  std::ifstream stat("/proc/" + std::to_string(m_child->pid()) + "/stat");
  std::string pid, name, state;
  // A missing stat file also counts as not running.
  if (!(stat >> pid >> name >> state)) return false;
  return state != "Z";
}

void Child::stop() {
  if (!m_child) return;
  // Never a pid of 0 or below: kill() would then reach our own process group or every process.
  if (m_child->pid() > 0) ::kill(m_child->pid(), SIGTERM);
  (void)m_child->wait({}, process::Clock::now() + std::chrono::seconds(5));
  // Resetting after the bounded wait makes later stop calls, including the destructor's, return at
  // once.
  m_child.reset();
}

}  // namespace tessaly::testing
