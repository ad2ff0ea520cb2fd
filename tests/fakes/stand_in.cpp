// The stand-in for external tools that cannot run in tests (terraform, helm, ansible-playbook,
// kubectl). Installed under the tool's name in a test's bin folder, it reads the scenario
// "<name>.scenario.json" beside the path it was started from, records the call as one JSON line
// in "<name>.calls.jsonl" there, and acts as the first rule whose "args" start the arguments
// says. Installed as "node-exec" it is the forced command of a simulated node instead
// (node_exec.cpp). README.md describes the scenario and the record.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stand_in_io.h"

namespace {

using namespace tessaly_stand_in;

using nlohmann::json;
namespace fs = std::filesystem;

// The longest a "hang" lasts, so a stand-in that nobody stops still ends.
constexpr long k_hang_ms = 600'000;
constexpr int k_exit_no_rule = 99;

// Whether `prefix` starts `args`: "*" stands for any one argument (a context or file name the
// run chooses), "**" for any number of them (options before a "--").
bool args_start_with(std::span<const std::string> args, std::span<const std::string> prefix) {
  if (prefix.empty()) return true;
  if (prefix.front() == "**") {
    for (std::size_t skipped = 0; skipped <= args.size(); ++skipped) {
      if (args_start_with(args.subspan(skipped), prefix.subspan(1))) return true;
    }
    return false;
  }
  if (args.empty() || (prefix.front() != "*" && prefix.front() != args.front())) return false;
  return args_start_with(args.subspan(1), prefix.subspan(1));
}

const json* choose_rule(const json& scenario, const std::vector<std::string>& args) {
  if (!scenario.contains("rules")) {
    return nullptr;
  }
  for (const auto& rule : scenario["rules"]) {
    const auto prefix = rule.value("args", std::vector<std::string>{});
    if (args_start_with(args, prefix)) return &rule;
  }
  return nullptr;
}

json file_snapshot(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return nullptr;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
  return json{{"mode", mode}, {"content", slurp(path).value_or("")}};
}

// Removes files, makes directories, then writes files, all relative to the working directory. A
// written file keeps the mode of an existing one and is created 0666 before the umask, as most
// tools do.
void apply_files(const json& action) {
  for (const auto& name : action.value("remove_files", std::vector<std::string>{})) {
    ::unlink(name.c_str());
  }
  for (const auto& name : action.value("make_dirs", std::vector<std::string>{})) {
    std::error_code ec;
    fs::create_directories(name, ec);
  }
  if (!action.contains("write_files")) {
    return;
  }
  for (const auto& [name, content] : action["write_files"].items()) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      fail(k_exit_setup, "cannot write " + name + ": " + std::strerror(errno));
    }
    write_all(fd, content.get<std::string>());
    ::close(fd);
  }
}

void print(const json& action) {
  write_all(STDOUT_FILENO, action.value("stdout", ""));
  write_all(STDERR_FILENO, action.value("stderr", ""));
}

// A word of a rule with each "{N}" in it standing for our argv[N] (a release or file the run
// chose).
std::string expand(const std::string& word, int argc, char** argv) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const std::size_t close = word.find('}', i);
    if (word[i] == '{' && close != std::string::npos && close > i + 1 &&
        word.find_first_not_of("0123456789", i + 1) == close) {
      const int index = std::atoi(word.c_str() + i + 1);
      if (index > 0 && index < argc) {
        out += argv[index];
        i = close;
        continue;
      }
    }
    out += word[i];
  }
  return out;
}

// Runs the rule's "run" commands in turn, each with the rule's "run_env" added to ours; an
// element "{N}" of a command stands for our argv[N]. The first non-zero status (128 + signal),
// else 0.
int run_commands(const json& rule, int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> env;
  const json added = rule.value("run_env", json::object());
  for (const auto& [name, value] : added.items()) env.emplace_back(name, value.get<std::string>());
  for (const auto& command : rule.value("run", std::vector<std::vector<std::string>>{})) {
    std::vector<std::string> words;
    for (const auto& word : command) words.push_back(expand(word, argc, argv));
    if (const int code = run_and_wait(words, env); code != 0) return code;
  }
  return 0;
}

// Children ignore SIGINT, as a tool's plugins do, and live at most as long as a hang.
std::vector<pid_t> start_children(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGINT, SIG_IGN);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::sleep(k_hang_ms / 1000);
      ::_exit(0);
    }
    if (pid > 0) {
      pids.push_back(pid);
    }
  }
  return pids;
}

// Takes a write lock on each whole file (created 0666 before the umask if absent), held until the
// process ends, as terraform holds one on its state during plan and apply. The descriptors stay
// open: closing any descriptor of a file would release its lock.
void lock_files(const json& rule) {
  for (const auto& name : rule.value("lock_files", std::vector<std::string>{})) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) {
      fail(k_exit_setup, "cannot lock " + name + ": " + std::strerror(errno));
    }
  }
}

// Waits `ms`; with SIGINT blocked, returns true as soon as one arrives.
bool wait_for_interrupt(long ms, bool interrupt_blocked) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  while (true) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return false;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    if (interrupt_blocked) {
      if (::sigtimedwait(&set, nullptr, &wait) == SIGINT) {
        return true;
      }
    } else {
      ::nanosleep(&wait, nullptr);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The call starts when the program does: reading the scenario is the tool's time, not its
  // caller's.
  const long long started = monotonic_ns();
  const Home home = find_home();
  if (home.name == "node-exec") {
    return node_exec(home, argc, argv);
  }
  const fs::path scenario_path = home.dir / (home.name + ".scenario.json");
  const auto text = slurp(scenario_path);
  if (!text) {
    fail(k_exit_setup, "no scenario at " + scenario_path.string());
  }
  const json scenario = json::parse(*text, nullptr, false);
  if (scenario.is_discarded()) {
    fail(k_exit_setup, "scenario is not JSON: " + scenario_path.string());
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  const json* rule = choose_rule(scenario, args);

  json record;
  record["argv"] = std::vector<std::string>(argv, argv + argc);
  std::error_code ec;
  record["cwd"] = fs::current_path(ec).string();
  record["pid"] = ::getpid();
  record["start"] = started;
  record["stdin_link"] = fs::read_symlink("/proc/self/fd/0", ec).string();
  record["env"] = json::object();
  for (const auto& name : scenario.value("record_env", std::vector<std::string>{})) {
    const char* value = std::getenv(name.c_str());
    record["env"][name] = value ? json(value) : json(nullptr);
  }
  record["files"] = json::object();
  for (const auto& name : scenario.value("record_files", std::vector<std::string>{})) {
    record["files"][name] = file_snapshot(name);
  }
  // Files the call is given by name, such as a generated inventory in a directory the caller
  // removes afterwards.
  for (const auto index : scenario.value("record_arg_files", std::vector<std::size_t>{})) {
    if (index < static_cast<std::size_t>(argc)) {
      record["files"][argv[index]] = file_snapshot(argv[index]);
    }
  }
  // Files named by the argument after an option, such as helm's "--values FILE".
  for (const auto& option : scenario.value("record_option_files", std::vector<std::string>{})) {
    for (int i = 1; i + 1 < argc; ++i) {
      if (argv[i] == option) {
        record["files"][argv[i + 1]] = file_snapshot(argv[i + 1]);
      }
    }
  }
  // Files named by an environment variable, such as KUBECONFIG.
  for (const auto& name : scenario.value("record_env_files", std::vector<std::string>{})) {
    if (const char* value = std::getenv(name.c_str())) {
      record["files"][value] = file_snapshot(value);
    }
  }
  if (rule == nullptr) {
    append_record(home, record);
    if (scenario.contains("model")) {
      const std::string model = scenario["model"];
      const int status = model == "terraform" ? terraform_model(home, scenario, args)
                         : model == "helm"    ? helm_model(home, scenario, args)
                                              : (fail(k_exit_setup, "no model " + model), 0);
      append_record(home, json{{"end_of", record["pid"]}, {"end", monotonic_ns()}});
      return status;
    }
    fail(k_exit_no_rule, "no rule for these arguments");
  }
  if (rule->value("read_stdin", false)) {
    record["stdin"] = read_all(STDIN_FILENO);
  }

  const bool on_interrupt = rule->contains("on_interrupt");
  if (rule->value("ignore_interrupt", false)) {
    ::signal(SIGINT, SIG_IGN);
  } else if (on_interrupt) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
  }
  const std::vector<pid_t> children = start_children(rule->value("children", 0));
  record["children"] = children;
  lock_files(*rule);
  append_record(home, record);
  // The end of a call that was not killed: one more line, joined to the call by its pid.
  const auto record_end = [&] {
    append_record(home, json{{"end_of", record["pid"]}, {"end", monotonic_ns()}});
  };
  // An interrupt the rule answers: its action, and the call ends.
  const auto interrupted = [&] {
    const json& action = (*rule)["on_interrupt"];
    apply_files(action);
    print(action);
    record_end();
    return action.value("exit", 1);
  };
  if (rule->contains("gate")) {
    const auto interrupt_pending = [&] {
      sigset_t pending;
      sigemptyset(&pending);
      ::sigpending(&pending);
      return on_interrupt && sigismember(&pending, SIGINT) == 1;
    };
    const std::string gate = expand((*rule)["gate"].get<std::string>(), argc, argv);
    // The interrupt stays pending (blocked) until the call ends.
    if (pass_gate(home, gate, interrupt_pending) == GateEnd::Stopped) return interrupted();
  }

  apply_files(*rule);
  print(*rule);
  if (const int status = run_commands(*rule, argc, argv); status != 0) {
    append_record(home, json{{"end_of", record["pid"]}, {"end", monotonic_ns()}});
    return status;
  }
  if (rule->contains("kill_self")) {
    ::kill(::getpid(), (*rule)["kill_self"].get<int>());
  }
  const long wait_ms = rule->value("hang", false) ? k_hang_ms : rule->value("delay_ms", 0L);
  if (wait_for_interrupt(wait_ms, on_interrupt)) {
    // Leaves the children to whoever sent the interrupt: they ignore it.
    return interrupted();
  }
  for (const pid_t child : children) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  record_end();
  return rule->value("exit", 0);
}
