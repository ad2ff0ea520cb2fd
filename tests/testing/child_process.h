#pragma once
// Child processes for tests: argv only (no shell), output captured or sent to a file, a bounded
// wait, and kill-by-pid on release. A small stand-in kept here until the project's subprocess
// helper can be used by the tests.

#include <sys/types.h>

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

// A long-running child whose output goes to `log_file`. Dropping it sends SIGTERM to its pid,
// waits up to 5 s, then SIGKILL.
class Child {
 public:
  static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                    const std::filesystem::path& log_file);
  Child(Child&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      stop();
      m_pid = other.m_pid;
      other.m_pid = -1;
    }
    return *this;
  }
  Child(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return m_pid; }
  // True while the child has not exited.
  bool running();
  void stop();

 private:
  explicit Child(pid_t pid) : m_pid(pid) {}
  pid_t m_pid;
};

}  // namespace tessaly::testing
