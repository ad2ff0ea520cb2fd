/*
 * SystemRunner forwards to process::run. FakeRunner keeps a mutex-guarded queue of canned results,
 * filled by push or push_exit, and hands them out first in, first out, while recording each
 * Command it is asked to run.
 */
#include "platform/process/runner.h"

#include "platform/process/run.h"

namespace tessaly::process {

Result<Outcome> SystemRunner::run(const Command& command, std::stop_token stop) {
  return process::run(command, std::move(stop));
}

Result<Outcome> FakeRunner::run(const Command& command, std::stop_token /*stop*/) {
  std::lock_guard lock(m_mutex);
  // The command is recorded before the queue check, so a call that gets the empty-queue error
  // still appears in commands().
  m_commands.push_back(command);
  if (m_results.empty()) {
    return Error::format("FakeRunner has no result left for '{}'", command.program);
  }
  Result<Outcome> result = std::move(m_results.front());
  m_results.pop_front();
  return result;
}

void FakeRunner::push(Result<Outcome> result) {
  std::lock_guard lock(m_mutex);
  m_results.push_back(std::move(result));
}

void FakeRunner::push_exit(int exit_code, std::string stdout_text, std::string stderr_text) {
  Outcome outcome;
  outcome.exit_code = exit_code;
  outcome.stdout_text = std::move(stdout_text);
  outcome.stderr_text = std::move(stderr_text);
  push(std::move(outcome));
}

std::vector<Command> FakeRunner::commands() const {
  std::lock_guard lock(m_mutex);
  return m_commands;
}

}  // namespace tessaly::process
