/*
 * Finds and runs a program without a shell. find_program walks PATH the way execvp does. run()
 * starts the child with posix_spawn in its own process group, with stdin on /dev/null and stdout
 * and stderr on pipes. It then polls both pipes until they close or the deadline passes, and reaps
 * the child. On the deadline it sends SIGTERM to the whole group, then SIGKILL after the grace
 * period. The outcome records output capped per stream, the exit code or terminating signal, and
 * whether the run timed out.
 */
#include "commons/executors/tasks/dependency/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tessaly::tool_process {
namespace {

using Clock = std::chrono::steady_clock;

Error start_error(int err) { return Error(os_error_text(err)).set_os_error(err); }

// Owns both ends of a pipe and closes whichever end is still open when it goes out of scope,
// including on early returns from run().
class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  // O_CLOEXEC keeps the parent's pipe descriptors out of the child. Only the dup2 copies on fds 1
  // and 2 survive there.
  bool open() { return pipe2(m_fds.data(), O_CLOEXEC) == 0; }
  int read_end() const { return m_fds[0]; }
  int write_end() const { return m_fds[1]; }
  void close_read() { close_fd(m_fds[0]); }
  void close_write() { close_fd(m_fds[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  std::array<int, 2> m_fds{-1, -1};
};

// Head mode with cap 10, 8 bytes held and a 5-byte chunk appends 2 bytes and drops the rest. Tail
// mode appends all 5, reaching 13, then erases the first 3.
void append_capped(std::string& to, const char* data, std::size_t size, const Capture& capture) {
  if (!capture.keep_tail) {
    if (to.size() < capture.cap) {
      to.append(data, std::min(size, capture.cap - to.size()));
    }
    return;
  }
  to.append(data, size);
  if (to.size() > capture.cap) {
    to.erase(0, to.size() - capture.cap);
  }
}

// Polls waitpid until the child ends or `until` passes; true when it was reaped.
bool reap_until(pid_t pid, int& status, Clock::time_point until) {
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    // A waitpid error other than EINTR also ends the wait and counts as reaped, so the loop cannot
    // spin until the deadline on a child that cannot be waited for.
    if (got == pid || (got < 0 && errno != EINTR)) {
      return true;
    }
    if (Clock::now() >= until) {
      return false;
    }
    // The 5 ms sleep keeps the poll from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  auto usable = [](const std::string& candidate) {
    // stat follows symlinks, so a link to an executable file qualifies but a directory with
    // execute permission does not.
    struct stat st {};
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
  };
  if (name.empty()) {
    return std::nullopt;
  }
  if (name.find('/') != std::string_view::npos) {
    std::string candidate(name);
    return usable(candidate) ? std::optional<std::filesystem::path>(candidate) : std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env != nullptr ? path_env : "";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    // PATH "/usr/bin::bin" gives the candidates "/usr/bin/x", "./x" and "bin/x". An unset PATH is
    // one empty entry, so only "./x" is tried.
    std::string_view dir = path.substr(start, end == std::string_view::npos ? end : end - start);
    std::string candidate = dir.empty() ? "./" : std::string(dir);
    if (candidate.back() != '/') {
      candidate += '/';
    }
    candidate += name;
    if (usable(candidate)) {
      return std::filesystem::path(candidate);
    }
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    start = end + 1;
  }
}

Result<RunOutcome> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const RunOptions& options) {
  Pipe out;
  Pipe err;
  // Both pipes exist before the spawn. A failure here returns at once, and the Pipe destructors
  // close anything already opened.
  if (!out.open() || !err.open()) {
    return start_error(errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads /dev/null instead of inheriting the caller's stdin.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // The child gets an empty signal mask and SIGPIPE reset to its default action, whatever the
  // parent blocks or ignores.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so that a deadline ends everything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  // posix_spawn takes non-const char pointers, so the arguments are copied to get writable
  // buffers.
  std::vector<std::string> arg_copies = args;
  for (std::string& arg : arg_copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    return start_error(spawned);
  }
  // The parent must close its write ends. Otherwise the pipes never report end-of-file and the
  // loop below waits until the deadline.
  out.close_write();
  err.close_write();

  RunOutcome outcome;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  std::array<pollfd, 2> fds{pollfd{out.read_end(), POLLIN, 0}, pollfd{err.read_end(), POLLIN, 0}};
  std::array<char, 16 * 1024> buffer{};
  int open_streams = 2;
  while (open_streams > 0 && !outcome.timed_out) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      break;
    }
    // The remaining time is truncated to milliseconds, so one more is added. That lets poll sleep
    // past the deadline instead of waking repeatedly with a zero timeout.
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // POLLHUP and POLLERR lead to a read too. That read returns 0 or fails, which closes the
      // stream.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        append_capped(i == 0 ? outcome.out : outcome.err, buffer.data(),
                      static_cast<std::size_t>(got), i == 0 ? options.out : options.err);
      } else if (got == 0 || errno != EINTR) {
        // A stream is closed on end-of-file or on any read error other than EINTR. Setting its fd
        // to -1 makes poll ignore it from then on.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  // A child may keep running after closing both streams, so it is reaped against the same
  // deadline.
  if (outcome.timed_out || !reap_until(pid, status, deadline)) {
    outcome.timed_out = true;
    ::kill(-pid, SIGTERM);
    // After SIGTERM the child gets kill_grace to exit. If it is still running, SIGKILL follows and
    // a blocking wait collects it.
    if (!reap_until(pid, status, Clock::now() + options.kill_grace)) {
      ::kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Whatever else the group started goes too.
    ::kill(-pid, SIGKILL);
    // A timed-out outcome keeps the output captured so far, but sets neither exit_code nor signal.
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace tessaly::tool_process
