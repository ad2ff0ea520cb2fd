#pragma once
// The seam between callers and real processes: code that runs programs takes a Runner&, tests of
// that code pass a FakeRunner that records every Command and replays canned outcomes.

#include <deque>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/process/command.h"
#include "support/result.h"

namespace tessaly::process {

class Runner {
 public:
  virtual ~Runner() = default;
  virtual Result<Outcome> run(const Command& command, std::stop_token stop) = 0;
};

// Runs real processes through process::run.
class SystemRunner final : public Runner {
 public:
  Result<Outcome> run(const Command& command, std::stop_token stop) override;
};

// Records each Command and answers with the queued results in order. With nothing queued it
// answers with an error naming the program. Thread-safe.
class FakeRunner final : public Runner {
 public:
  Result<Outcome> run(const Command& command, std::stop_token stop) override;

  // Queues a result: an Outcome or an Error.
  void push(Result<Outcome> result);
  // Queues a plain exit with the given status and stdout text.
  void push_exit(int exit_code, std::string stdout_text = {}, std::string stderr_text = {});

  std::vector<Command> commands() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<Result<Outcome>> m_results;
  std::vector<Command> m_commands;
};

}  // namespace tessaly::process
