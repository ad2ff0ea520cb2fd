// Median time of one remote command (connect, authenticate, exec `true`) through SshManager
// versus OpenSSH's ssh against the same local sshd, measured alternately in one run.
// Prints "name: value unit" lines and, last, "ratio: <ours / ssh>".

#include <cstdio>
#include <vector>

#include "common/ssh_key.h"
#include "common/timing.h"
#include "commons/ssh/ssh_manager.h"
#include "support/log.h"
#include "testing/sshd_fixture.h"

int main() {
  namespace t = tessaly::testing;
  namespace s = tessaly::ssh;
  tessaly::log::set_sink([](std::string_view) {});
  t::TempTree tree("bench-ssh");
  const auto made = tessaly::bench::make_ed25519_key(tree.path());
  if (!made) return 1;
  const auto& key = *made;
  std::string error;
  auto sshd = t::Sshd::start({{t::read_text(key.string() + ".pub")}, {}}, error);
  if (!sshd) {
    std::fprintf(stderr, "sshd: %s\n", error.c_str());
    return 1;
  }
  s::SshManager manager(
      tessaly::config::SshConfig{sshd->user(), {key.string() + ".pub"}, {key}, std::nullopt},
      tree.path() / "known_hosts_ours");
  const std::vector<std::string> ssh =
      sshd->ssh_argv(tree.path() / "known_hosts_ssh", {"-i", key.string()}, "true");
  // One warm-up each: the key decode and both first host-key records are not measured.
  if (!manager.run_command("127.0.0.1", sshd->port(), "true") || t::run(ssh).exit_code != 0) {
    std::fprintf(stderr, "warm-up failed: %s\n", sshd->log().c_str());
    return 1;
  }
  constexpr int k_rounds = 15;
  std::vector<double> ours, theirs;
  for (int i = 0; i < k_rounds; ++i) {
    const tessaly::bench::Stopwatch ours_watch;
    if (!manager.run_command("127.0.0.1", sshd->port(), "true")) return 1;
    ours.push_back(ours_watch.ms());
    const tessaly::bench::Stopwatch theirs_watch;
    if (t::run(ssh).exit_code != 0) return 1;
    theirs.push_back(theirs_watch.ms());
  }
  tessaly::bench::print_median_ratio({"ssh_manager_command_median", ours},
                                     {"openssh_ssh_command_median", theirs}, "ms", 1);
  return 0;
}
