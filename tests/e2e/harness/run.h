#pragma once
// One installer run in the data centre, as an operator starts it: the built binary in its own
// process group, working directory <tmp>/work, an environment made from nothing (HOME, TMPDIR,
// PATH with the stand-ins first, the log settings and the secrets the row gives), output to a log
// file, SIGKILL after 120 s. Then the checks every run must pass, whatever its outcome.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Runs the installer with `args` (--telemetry-enabled and --state-path are added) and `env` on
// top of the run's own variables.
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
