#pragma once
// A running child process in its own process group. Child::spawn starts it; wait() pumps its
// stdin and captured output through one poll loop and returns its Outcome. Dropping a Child that
// was not waited for kills its whole process group and reaps it.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <stop_token>

#include "platform/process/command.h"
#include "support/result.h"

namespace tessaly::process {

using Clock = std::chrono::steady_clock;

class Child {
 public:
  // Looks the program up, logs the command line at debug level (secrets masked; unless the
  // command hides it) and starts it.
  // Errors: "Failed to start '{program}'" with the OS error as cause (ENOENT when the program is
  // not found on PATH), or the failure to open the log file or to make the pipes.
  static Result<Child> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const;

  // Feeds stdin, collects output and waits for the process to end. At `deadline` (or the
  // command's time limit, whichever comes first) the group gets the time-limit signal; when
  // `stop` fires it gets the cancel signal; SIGKILL follows after the grace period. Each of these
  // steps is told to the command's `on_stop_step` just before its signal. After a time-out or a
  // cancellation whatever is left of the group is killed before the reap; a process that SIGKILL
  // does not end within the reap limit is left behind (Outcome::unreaped).
  // Once the child has exited, output still held open by its descendants is read for at most a
  // short drain period. May be called once; an I/O failure is an error (the group is then killed).
  // A captured stream past the command's output limit is an error too: the group is killed at
  // once and reaped (as far as the reap limit allows), and no more output is read.
  Result<Outcome> wait(std::stop_token stop = {},
                       Clock::time_point deadline = Clock::time_point::max());

  struct State;

 private:
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace tessaly::process
