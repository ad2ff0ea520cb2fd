/*
 * Launches the installer binary as a child process in an isolated layout and checks what it leaves
 * behind. prepare() must run first: it creates the layout's directories and mounts a tmpfs for the
 * state, and release() detaches it. start_installer() spawns a run with a fully controlled
 * environment and a log file; finish() waits and collects the outcome, and run_installer()
 * combines the two. Gate files let a test hold the installer at a named point and release it.
 * after_run_problems() scans the layout for leaked secrets, wrong file modes and leftover files.
 */
#include "e2e/harness/run.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/process/child.h"
#include "support/files.h"

// The process's own environment, read to strip every variable the command does not set.
extern char** environ;

namespace tessaly::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_installer = TESSALY_BINARY_DIR "/src/cli/tessaly-installer-cli";
// Files larger than 8 MiB are not read during the secret scan.
constexpr std::uintmax_t k_scanned_bytes = 8 << 20;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat reports a symlink's own mode rather than its target's; a missing path gives 0. The 07777
  // mask keeps the permission bits plus setuid, setgid and sticky.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The tail of a log for a failure message.
std::string tail(const std::string& text, std::size_t bytes = 4000) {
  // Keeps the last 4000 bytes, marked with a leading ellipsis.
  return text.size() <= bytes ? text : "…" + text.substr(text.size() - bytes);
}

// Walks the whole tmp tree and reports every file that holds any of the three secrets, one problem
// per secret found. The state's config.yaml is the one file allowed to hold them.
void check_secrets(const Layout& layout, const Secrets& secrets,
                   std::vector<std::string>& problems) {
  const std::pair<const char*, const std::string*> named[] = {
      {"the cloud password", &secrets.cloud_password},
      {"the registry password", &secrets.registry_password},
      {"the join token", &secrets.rke2_token}};
  const fs::path allowed = layout.state() / "config.yaml";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(layout.tmp, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The first iteration error ends the scan; problems found before it are kept.
    if (ec) break;
    if (it->path() == layout.bin()) {
      // The bin subtree is skipped entirely, not just the directory entry itself.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec) || it->path() == allowed) continue;
    if (it->file_size(ec) > k_scanned_bytes) continue;
    const std::string text = read_file(it->path()).value_or("");
    for (const auto& [what, secret] : named) {
      if (text.find(*secret) != std::string::npos) {
        problems.push_back(fmt::format("{} holds {}", it->path().string(), what));
      }
    }
  }
}

void check_modes(const Layout& layout, std::vector<std::string>& problems) {
  // Paths that do not exist are skipped, so a run that never wrote a file raises no mode problem.
  const auto expect = [&](const fs::path& path, unsigned mode) {
    if (fs::exists(path) && mode_of(path) != mode) {
      problems.push_back(
          fmt::format("{} has mode {:o}, not {:o}", path.string(), mode_of(path), mode));
    }
  };
  expect(layout.state(), 0700);
  for (const char* name : {"config.yaml", "meta.yaml", "known_hosts"}) {
    expect(layout.state() / name, 0600);
  }
  expect(layout.home() / ".kube" / "config", 0600);
}

}  // namespace

std::string prepare(const Layout& layout) {
  for (const fs::path& dir : {layout.home(), layout.work(), layout.temp(), layout.bin(),
                              layout.inputs(), layout.nodes(), layout.logs(), layout.state_fs()}) {
    fs::create_directories(dir);
  }
  // Home becomes 0700 regardless of the umask in effect when it was created.
  fs::permissions(layout.home(), fs::perms::owner_all);
  // Returns the error text when the mount fails and "" on success; the directories are created
  // whether or not it succeeds.
  if (::mount("tmpfs", layout.state_fs().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=16m,mode=0755") != 0) {
    return std::string("cannot mount the state's tmpfs: ") + std::strerror(errno);
  }
  return "";
}

// MNT_DETACH unmounts lazily, so files still open in the state do not block the unmount.
void release(const Layout& layout) { ::umount2(layout.state_fs().c_str(), MNT_DETACH); }

InstallerRun start_installer(const Layout& layout, const Secrets& secrets,
                             const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             std::chrono::seconds time_limit) {
  // Shared by every call, so each run in the process gets its own log: run-1.log, run-2.log, and
  // so on.
  static std::atomic<int> runs{0};
  process::Command command;
  command.program = k_installer;
  command.args = {"--telemetry-enabled", "--state-path", layout.state().string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.cwd = layout.work();
  command.env = {{"HOME", layout.home().string()},
                 {"TMPDIR", layout.temp().string()},
                 {"PATH", layout.bin().string() + ":/usr/bin:/bin"},
                 {"LANG", "C.UTF-8"},
                 {"INSTALLER_LOG", "debug"},
                 {"INSTALLER_LOG_STYLE", "never"},
                 {"VIRTUOZZO_PASSWORD", secrets.cloud_password},
                 {"INSTALLER_HARBOR_PASSWORD", secrets.registry_password},
                 {"INSTALLER_RKE2_TOKEN", secrets.rke2_token}};
  // A caller's entry with the same name replaces the default one; any other name is appended.
  for (const auto& [name, value] : env) {
    const auto same = std::find_if(command.env.begin(), command.env.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    if (same != command.env.end()) {
      same->second = value;
    } else {
      command.env.emplace_back(name, value);
    }
  }
  // Nothing of the test's own environment reaches the run.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    const std::string name(text.substr(0, text.find('=')));
    if (std::none_of(command.env.begin(), command.env.end(),
                     [&](const auto& entry) { return entry.first == name; })) {
      command.env_remove.push_back(name);
    }
  }
  RunOutcome outcome;
  outcome.log_file = layout.logs() / fmt::format("run-{}.log", ++runs);
  command.output = process::Output::LogFile;
  command.log_file = outcome.log_file;
  command.time_limit = time_limit;
  // SIGKILL cannot be caught, so a run past its limit cannot linger in cleanup.
  command.time_limit_signal = SIGKILL;
  command.command_log = process::CommandLog::Hidden;
  auto child = process::Child::spawn(command);
  // On a spawn failure the run holds no child, and finish() returns this outcome unchanged with
  // the error as its log.
  if (!child) {
    outcome.log = "cannot start the installer: " + child.error().chain();
    return InstallerRun(std::move(outcome));
  }
  return InstallerRun(std::move(*child), std::move(outcome));
}

RunOutcome InstallerRun::finish(process::Clock::time_point deadline) {
  // The outcome is moved out, so only the first call to finish returns the prepared log file.
  RunOutcome outcome = std::move(m_outcome);
  if (!m_child) return outcome;
  const auto ended = m_child->wait({}, deadline);
  m_child.reset();
  outcome.log = read_file(outcome.log_file).value_or("");
  if (!ended) {
    outcome.log += "\nwaiting for the installer failed: " + ended.error().chain();
    return outcome;
  }
  outcome.exit_code = ended->exit_code;
  outcome.signal = ended->signal;
  outcome.timed_out = ended->timed_out;
  // On timeout the log is replaced by its tail, behind a note saying the run was killed.
  if (outcome.timed_out) outcome.log = "killed at its time limit; log tail:\n" + tail(outcome.log);
  return outcome;
}

RunOutcome run_installer(const Layout& layout, const Secrets& secrets,
                         const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  return start_installer(layout, secrets, args, env).finish();
}

std::vector<std::string> completed_steps(const std::string& meta) {
  // The leading newline requires the key to start a line.
  constexpr std::string_view key = "\ncompleted_steps_hashes:\n";
  std::vector<std::string> steps;
  const std::size_t at = meta.find(key);
  if (at == std::string::npos) return steps;
  std::istringstream lines(meta.substr(at + key.size()));
  // Reads the indented lines "  name: hash" and stops at the first line without two leading
  // spaces. For example "\ncompleted_steps_hashes:\n  vm: a\n  k8s: b\nstatus: x" gives {"vm",
  // "k8s"}.
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
    steps.push_back(line.substr(2, line.find(':') - 2));
  }
  return steps;
}

void hold_gate(const Layout& layout, const std::string& name) {
  fs::create_directories(layout.gates());
  // The stale .reached marker is removed before the hold is created, so a later wait_gate_reached
  // sees only a new arrival.
  fs::remove(layout.gates() / (name + ".reached"));
  std::ofstream(layout.gates() / (name + ".hold")).flush();
}

bool wait_gate_reached(const Layout& layout, const std::string& name,
                       std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls every 5 ms; returns false once the limit has passed without the .reached file appearing.
  while (!fs::exists(layout.gates() / (name + ".reached"))) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void release_gate(const Layout& layout, const std::string& name) {
  std::error_code ignored;
  fs::remove(layout.gates() / (name + ".hold"), ignored);
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // kill with signal 0 only probes the process; any result other than ESRCH, EPERM included,
  // counts as still running.
  while (::kill(pid, 0) == 0 || errno != ESRCH) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every run must leave no secret outside the allowed file, correct modes and an empty working
// directory. A finished run must also remove its agent folder and its ansible and terraform work
// directories, and must have logged something.
std::vector<std::string> after_run_problems(const Layout& layout, const Secrets& secrets,
                                            const RunOutcome& outcome, bool finished) {
  std::vector<std::string> problems;
  check_secrets(layout, secrets, problems);
  check_modes(layout, problems);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout.work(), ec)) {
    problems.push_back("the working directory holds " + entry.path().filename().string());
  }
  if (!finished) return problems;
  for (const auto& entry : fs::directory_iterator(layout.temp(), ec)) {
    if (entry.path().filename().string().starts_with("tessaly-ssh-agent-")) {
      problems.push_back("the agent's folder is left: " + entry.path().string());
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(layout.state(), ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() &&
        (name.starts_with("ansible-work-") || name.starts_with("terraform-work-"))) {
      problems.push_back("a run directory is left: " + entry.path().string());
    }
  }
  if (outcome.log.empty()) problems.push_back("the run logged nothing");
  return problems;
}

}  // namespace tessaly::e2e
