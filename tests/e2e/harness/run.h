#pragma once
// One installer run in the data centre, as an operator starts it: the built binary in its own
// process group, working directory <tmp>/work, an environment made from nothing (HOME, TMPDIR,
// PATH with the stand-ins first, the log settings and the secrets the row gives), output to a log
// file, SIGKILL after 120 s. Then the checks every run must pass, whatever its outcome.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/child.h"

namespace tessaly::e2e {

// The secrets of a run: none may leave the environment and config.yaml.
struct Secrets {
  std::string cloud_password = "e2e-cloud-password-3d9c1";
  std::string registry_password = "e2e-registry-password-8b27f";
  std::string rke2_token = "e2e-join-token-50ae-91c4";
};

// The folders of one test under its temporary root.
struct Layout {
  std::filesystem::path tmp;
  std::filesystem::path home() const { return tmp / "home"; }
  std::filesystem::path work() const { return tmp / "work"; }
  std::filesystem::path temp() const { return tmp / "t"; }
  std::filesystem::path bin() const { return tmp / "bin"; }
  // The hold points' files (tests/fakes/README.md, "Gates").
  std::filesystem::path gates() const { return bin() / "gates"; }
  std::filesystem::path inputs() const { return tmp / "inputs"; }
  std::filesystem::path nodes() const { return tmp / "nodes"; }
  std::filesystem::path logs() const { return tmp / "logs"; }
  // A small tmpfs, so a row can fill it.
  std::filesystem::path state_fs() const { return tmp / "fs"; }
  std::filesystem::path state() const { return state_fs() / "state"; }
};

struct RunOutcome {
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool timed_out = false;
  std::string log;  // stdout and stderr, as written
  std::filesystem::path log_file;
};

// Makes the folders and mounts the state's tmpfs; "" when done.
std::string prepare(const Layout& layout);
// Unmounts the tmpfs (the folders go with the test's temporary root).
void release(const Layout& layout);

// An installer run under way, for rows that stop it. Its pid is also its process group's id.
class InstallerRun {
 public:
  explicit InstallerRun(RunOutcome failed) : m_outcome(std::move(failed)) {}
  InstallerRun(process::Child child, RunOutcome outcome)
      : m_child(std::move(child)), m_outcome(std::move(outcome)) {}
  // -1 when the run did not start.
  pid_t pid() const { return m_child ? m_child->pid() : -1; }
  // Waits for the end, SIGKILL to the group at `deadline` or at the run's time limit, whichever
  // comes first, and reads the log.
  RunOutcome finish(process::Clock::time_point deadline = process::Clock::time_point::max());

 private:
  std::optional<process::Child> m_child;
  RunOutcome m_outcome;
};

// Starts the installer with `args` (--telemetry-enabled and --state-path are added) and `env` on
// top of the run's own variables. `time_limit` replaces the run's 120 s (stand-ins that take a
// real tool's time).
InstallerRun start_installer(const Layout& layout, const Secrets& secrets,
                             const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env = {},
                             std::chrono::seconds time_limit = std::chrono::seconds(120));

// Gates: a row holds one, waits until a call reaches it (false after `limit`), releases it.
void hold_gate(const Layout& layout, const std::string& name);
bool wait_gate_reached(const Layout& layout, const std::string& name,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
void release_gate(const Layout& layout, const std::string& name);

// Waits until process `pid` is gone (an orphan is reaped by the PID namespace's init); false
// after `limit`.
bool wait_gone(pid_t pid, std::chrono::milliseconds limit);

// The steps a saved meta.yaml text records as completed (its `completed_steps_hashes` keys), in
// its order; none when it records none.
std::vector<std::string> completed_steps(const std::string& meta);

// Runs the installer to its end: start_installer, then finish.
RunOutcome run_installer(const Layout& layout, const Secrets& secrets,
                         const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// What the run left that it must not, one line each (empty when nothing):
// - a secret in the log or in a file under the test's root other than the state's config.yaml
//   (the stand-ins' folder, the test's own instrument, aside);
// - a state folder not 0700, a state file, known_hosts or the operator's kubeconfig not 0600;
// - anything in the working directory;
// - after a finished run (`finished`), the agent's socket folder or a run directory.
std::vector<std::string> after_run_problems(const Layout& layout, const Secrets& secrets,
                                            const RunOutcome& outcome, bool finished);

}  // namespace tessaly::e2e
