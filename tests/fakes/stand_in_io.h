#pragma once
// What every mode of the stand-in program shares: whole reads and writes, the monotonic clock the
// records use, where the program lives, and the one-line record.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaly_stand_in {

inline constexpr int k_exit_setup = 98;

[[noreturn]] inline void fail(int code, const std::string& message) {
  std::fprintf(stderr, "stand-in: %s\n", message.c_str());
  std::exit(code);
}

inline std::string read_all(int fd) {
  std::string data;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return data;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

inline std::optional<std::string> slurp(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string data = read_all(fd);
  ::close(fd);
  return data;
}

inline void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Nanoseconds on the monotonic clock, which all processes of the machine share: the start and
// end of calls made by different processes compare.
inline long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Where the scenario and the records live: the folder and name of the path we were started
// from (a hard link or a copy, so /proc/self/exe is that path whatever PATH said).
struct Home {
  std::filesystem::path dir;
  std::string name;
};

inline Home find_home() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fail(k_exit_setup, "cannot read /proc/self/exe: " + ec.message());
  }
  return Home{self.parent_path(), self.filename().string()};
}

inline void append_record(const Home& home, const nlohmann::json& record) {
  const std::filesystem::path path = home.dir / (home.name + ".calls.jsonl");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail(k_exit_setup, "cannot record the call in " + path.string());
  }
  // One write per line keeps records of concurrent calls whole.
  write_all(fd, record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  ::close(fd);
}

// Runs `argv` (looked up on PATH) with our stdin, stdout and stderr and the variables of `env`
// added; its exit status, 128 + the signal that ended it, or 127 when it cannot start.
inline int run_and_wait(std::vector<std::string> argv,
                        const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (auto& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return k_exit_setup;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// How a wait at a gate ended.
enum class GateEnd { Open, Released, Stopped, CallerGone, TimedOut };

// A named hold point, so a test can interrupt a run exactly there. Without
// "<bin>/gates/<name>.hold" it returns Open at once. Otherwise it creates "<name>.reached" beside
// the hold and waits until the hold goes (Released), `stop()` says so (Stopped), with
// `watch_caller` our stdout's reader went away (CallerGone), or 60 s pass (TimedOut).
inline GateEnd pass_gate(const Home& home, const std::string& name,
                         const std::function<bool()>& stop = {}, bool watch_caller = false) {
  const std::filesystem::path dir = home.dir / "gates";
  const std::filesystem::path hold = dir / (name + ".hold");
  if (::access(hold.c_str(), F_OK) != 0) return GateEnd::Open;
  const std::filesystem::path reached = dir / (name + ".reached");
  const int fd = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  const long long end = monotonic_ns() + 60'000'000'000LL;
  while (monotonic_ns() < end) {
    if (::access(hold.c_str(), F_OK) != 0) return GateEnd::Released;
    if (stop && stop()) return GateEnd::Stopped;
    // A pipe whose reader has gone polls as POLLERR; the poll is also the pause between looks.
    pollfd out{STDOUT_FILENO, 0, 0};
    if (::poll(&out, 1, 5) > 0) {
      if (watch_caller && (out.revents & (POLLERR | POLLHUP)) != 0) return GateEnd::CallerGone;
      const timespec pause{0, 5'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  return GateEnd::TimedOut;
}

// The modelled tools (terraform_model.cpp, helm_model.cpp): a call no rule of the scenario
// matched, acted on from the model's own state; the exit status.
int terraform_model(const Home& home, const nlohmann::json& scenario,
                    const std::vector<std::string>& args);
int helm_model(const Home& home, const nlohmann::json& scenario,
               const std::vector<std::string>& args);

// The node-exec mode (node_exec.cpp): the program sshd forces on a simulated node.
int node_exec(const Home& home, int argc, char** argv);

}  // namespace tessaly_stand_in
