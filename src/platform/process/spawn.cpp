#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/process/child.h"
#include "platform/process/child_state.h"
#include "platform/process/command_line.h"
#include "platform/process/path_lookup.h"
#include "support/log.h"
#include "support/secret.h"
#include "support/shown_name.h"

extern char** environ;

namespace tessaly::process {
namespace {

// posix_spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child's environment: ours, minus the removed and overlaid names, plus the overlay. Without
// an overlay the child gets `environ` itself and nothing is copied. The overlay may carry secrets
// (a registry password): each entry is built in one buffer of its final size, never moved or
// reallocated, and every buffer is wiped when the block is released, right after the spawn.
class Environment {
 public:
  explicit Environment(const Command& command) {
    if (command.env.empty() && command.env_remove.empty()) {
      return;
    }
    m_owned.reserve(command.env.size());
    for (const auto& [name, value] : command.env) {
      std::string& entry = m_owned.emplace_back();
      entry.reserve(name.size() + 1 + value.size());
      entry.append(name).append(1, '=').append(value);
    }
    const auto dropped = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('='));
      for (const auto& removed : command.env_remove) {
        if (name == removed) {
          return true;
        }
      }
      for (const auto& set : command.env) {
        if (name == set.first) {
          return true;
        }
      }
      return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!dropped(*entry)) {
        m_pointers.push_back(*entry);
      }
    }
    for (auto& entry : m_owned) {
      m_pointers.push_back(entry.data());
    }
    m_pointers.push_back(nullptr);
  }

  ~Environment() {
    for (std::string& entry : m_owned) {
      secure_wipe(entry);
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  char** envp() { return m_pointers.empty() ? environ : m_pointers.data(); }

 private:
  std::vector<std::string> m_owned;
  std::vector<char*> m_pointers;
};

Error start_error(const Command& command, int err) {
  return Error::from_errno("Failed to start", command.program, err);
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe(const Command& command) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Error::from_errno("Failed to create a pipe for", command.program, errno);
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Connects the child's stream `target` (stdout or stderr) as `output` says: the child's end goes
// to `child_end` (closed in the parent once the child has it), a captured stream's read end to
// `stream`.
Result<void> route_output(const Command& command, Output output, int target, SpawnSetup& setup,
                          Fd& child_end, CaptureStream& stream) {
  switch (output) {
    case Output::Capture: {
      TRY_ASSIGN(Pipe pipe, make_pipe(command));
      child_end = std::move(pipe.write);
      stream.fd = std::move(pipe.read);
      break;
    }
    case Output::LogFile:
      child_end.reset(
          ::open(command.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
      if (!child_end.valid()) {
        return Error::from_errno("Failed to open log file", command.log_file.string(), errno);
      }
      break;
    case Output::Inherit:
      return {};
  }
  posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
  return {};
}

}  // namespace

Child::State::~State() {
  if (pid > 0 && !reaped && abandoned) {
    ::kill(-pid, SIGKILL);
  } else if (pid > 0 && !reaped) {
    // The leader is not reaped yet, so the group id cannot have been reused.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The descriptors close with the members.
}

Child::Child(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

pid_t Child::pid() const { return m_state ? m_state->pid : -1; }

Result<Child> Child::spawn(const Command& command) {
  // Resolve in our own process: the logged path is the one that runs, whatever the child's cwd.
  std::string path;
  if (command.program.find('/') != std::string::npos) {
    path = command.program.front() == '/' ? command.program
                                          : std::filesystem::absolute(command.program).string();
  } else if (auto found = find_executable(command.program)) {
    path = found->string();
  } else {
    return start_error(command, ENOENT);
  }

  if (command.command_log == CommandLog::Shown &&
      log::enabled(log::Level::Debug, command.log_target)) {
    std::string line = display_command_line(command);
    if (command.cwd) {
      line += fmt::format(" (in {})", quote_word(command.cwd->string()));
    }
    // One line: quote_word leaves no byte to escape (a line break becomes $'\n'); shown_text
    // keeps that so all the same.
    log::write(log::Level::Debug, command.log_target, "Running command: " + shown_text(line));
  }

  auto state = std::make_unique<State>();
  state->program = command.program;
  state->capture_limit = command.capture_limit;
  state->capture_keep = command.capture_keep;
  state->output_limit = command.output_limit;
  state->time_limit = command.time_limit;
  state->time_limit_signal = command.time_limit_signal;
  state->cancel_signal = command.cancel_signal;
  state->grace_period = command.grace_period;
  state->reap_limit = command.reap_limit;
  state->on_stop_step = command.on_stop_step;

  SpawnSetup setup;
  // Child ends of the pipes (and the log file); closed in the parent once the child has them.
  Fd child_stdin;
  Fd child_out;
  Fd child_err;

  if (command.stdin_data) {
    TRY_ASSIGN(Pipe pipe, make_pipe(command));
    child_stdin = std::move(pipe.read);
    state->stdin_fd = std::move(pipe.write);
    ::fcntl(state->stdin_fd.get(), F_SETFL, O_NONBLOCK);
    state->stdin_data = *command.stdin_data;
    posix_spawn_file_actions_adddup2(&setup.actions, child_stdin.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  if (command.output == Output::LogFile &&
      command.stderr_output.value_or(Output::LogFile) == Output::LogFile) {
    // One open file for both streams: they share its offset and keep their order.
    TRY(route_output(command, Output::LogFile, STDOUT_FILENO, setup, child_out, state->out));
    posix_spawn_file_actions_adddup2(&setup.actions, child_out.get(), STDERR_FILENO);
  } else {
    TRY(route_output(command, command.output, STDOUT_FILENO, setup, child_out, state->out));
    TRY(route_output(command, command.stderr_output.value_or(command.output), STDERR_FILENO, setup,
                     child_err, state->err));
  }

  if (command.cwd) {
    // Checked here because a failed chdir in the child reads like a missing program.
    if (::access(command.cwd->c_str(), X_OK) != 0) {
      return Error::from_errno("Cannot enter working directory", command.cwd->string(), errno)
          .context(fmt::format("Failed to start '{}'", command.program));
    }
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());
  }
  // Descriptors opened by libraries without O_CLOEXEC must not leak into the child either.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // Own process group; every signal at its default disposition (an ignored SIGPIPE would
  // otherwise survive exec) and nothing blocked.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = 0;
  {
    // The child has its own copy once posix_spawn returns: ours is wiped at once.
    Environment environment(command);
    rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                       environment.envp());
  }
  if (rc != 0) {
    return start_error(command, rc);
  }
  state->pid = pid;
  state->started = Clock::now();
  state->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return Child(std::move(state));
}

}  // namespace tessaly::process
