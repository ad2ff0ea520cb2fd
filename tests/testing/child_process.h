#pragma once
// Child processes for tests, through the project's subprocess helper: argv only (no shell),
// output captured or sent to a file, a bounded wait, and stop-by-pid on release.

#include <sys/types.h>

#include "platform/process/child.h"
#include "platform/process/run.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

struct RunOptions {
  std::map<std::string, std::string> env;  // set on top of the inherited environment
  std::vector<std::string> unset_env;
  std::optional<std::filesystem::path> cwd;
  std::string stdin_text;
  std::chrono::milliseconds timeout{60000};
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) to completion, capturing its output.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// True once `pid` no longer runs (it is gone, or a zombie waiting for its reaper), waiting up to
// `limit` for that: a SIGKILL is delivered asynchronously.
bool process_ends_within(pid_t pid, std::chrono::milliseconds limit);

// A long-running child whose output goes to `log_file`. Dropping it sends SIGTERM to its pid,
// waits up to 5 s, then SIGKILL.
class Child {
 public:
  static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                    const std::filesystem::path& log_file);
  Child(Child&& other) noexcept : m_child(std::move(other.m_child)) { other.m_child.reset(); }
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      stop();
      m_child = std::move(other.m_child);
      other.m_child.reset();
    }
    return *this;
  }
  Child(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return m_child ? m_child->pid() : -1; }
  // True while the child has not exited (it is neither gone nor a zombie).
  bool running() const;
  // SIGTERM to the pid, then a wait of up to 5 s, then SIGKILL.
  void stop();

 private:
  explicit Child(process::Child child) : m_child(std::move(child)) {}
  std::optional<process::Child> m_child;
};

}  // namespace tessaly::testing
