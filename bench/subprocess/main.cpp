// Median wall time to run /bin/true through the subprocess helper versus a bare posix_spawn +
// waitpid, measured in alternating blocks after a warm-up so that both see the same machine.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/timing.h"
#include "platform/process/run.h"

// Passing environ gives the bare child the same environment as this process.
extern char** environ;

namespace {

// 2000 samples per side, taken as 20 blocks of 100 in which the helper and bare runs alternate.
constexpr int k_runs = 2000;
constexpr int k_block = 100;
constexpr int k_warm_up = 100;

bool run_helper() {
  // Static, so the command is built once and not inside each timed call.
  static const tessaly::process::Command command{.program = "/bin/true"};
  const auto outcome = tessaly::process::run(command);
  return outcome.has_value() && outcome->exit_code == 0;
}

bool run_bare() {
  // Writable arrays, because posix_spawn takes argv as char* const*.
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status = 0;
  // Counts as success only if this exact pid was reaped and exited normally with status 0.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  for (int i = 0; i < k_warm_up; ++i) {
    if (!run_helper() || !run_bare()) {
      std::fputs("error: /bin/true did not run\n", stderr);
      return 1;
    }
  }
  std::vector<double> helper;
  std::vector<double> bare;
  for (int done = 0; done < k_runs; done += k_block) {
    // Each pair binds a runner to its own sample vector through a pointer.
    for (auto [fn, samples] : {std::pair{&run_helper, &helper}, std::pair{&run_bare, &bare}}) {
      for (int i = 0; i < k_block; ++i) {
        const tessaly::bench::Stopwatch watch;
        if (!fn()) {
          std::fputs("error: /bin/true failed\n", stderr);
          return 1;
        }
        samples->push_back(watch.us());
      }
    }
  }
  tessaly::bench::print_median_ratio({"helper", helper}, {"bare", bare}, "us", 1);
  return 0;
}
