// `ssh-keygen -Y sign` through our agent versus through OpenSSH's ssh-agent holding the same
// Ed25519 key, measured alternately in one run. Prints "name: value unit" lines and, last,
// "ratio: <ours / ssh-agent>".

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/ssh_key.h"
#include "common/timing.h"
#include "commons/ssh/ansible_agent.h"
#include "support/log.h"
#include "testing/sshd_fixture.h"

int main() {
  namespace t = tessaly::testing;
  namespace s = tessaly::ssh;
  // Log messages go to a sink that drops them, so stdout holds only the printed figures.
  tessaly::log::set_sink([](std::string_view) {});
  t::TempTree tree("bench-agent");
  // The key pair lives in the temporary tree; on failure make_ed25519_key has already written a
  // line on stderr.
  const auto made = tessaly::bench::make_ed25519_key(tree.path());
  if (!made) return 1;
  const auto& key = *made;
  // ssh-keygen -Y sign uses the agent only when the private key file is absent.
  const auto pub_dir = tree.path() / "pub";
  std::filesystem::create_directory(pub_dir);
  const auto pub = pub_dir / "key.pub";
  // Only the public half is copied into its own directory, because the private key sits beside the
  // original ".pub".
  t::write_text(pub, t::read_text(key.string() + ".pub"));
  const auto message = tree.path() / "msg";
  t::write_text(message, "benchmark message\n");

  // No passphrase is given, since make_ed25519_key writes the key unencrypted.
  auto decoded = s::PrivateKey::decode_openssh(t::read_text(key), std::nullopt);
  if (!decoded) return 1;
  auto ours = s::AnsibleAgent::start(*decoded, tree.path());
  if (!ours) return 1;

  const auto theirs_socket = tree.path() / "ssh-agent.sock";
  auto theirs = t::Child::spawn({"/usr/bin/ssh-agent", "-D", "-a", theirs_socket.string()},
                                tree.path() / "ssh-agent.log");
  // Waits up to 100 × 20 ms = 2 s for ssh-agent to create its socket. If the socket is still
  // missing, ssh-add fails below and setup is reported as failed.
  for (int i = 0; i < 100 && !std::filesystem::exists(theirs_socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  t::RunOptions add;
  add.env["SSH_AUTH_SOCK"] = theirs_socket.string();
  // ssh-add loads the same key file, so both agents sign with one key.
  if (!theirs || t::run({"ssh-add", key.string()}, add).exit_code != 0) {
    std::fprintf(stderr, "ssh-agent setup failed\n");
    return 1;
  }
  const auto sign = [&](const std::filesystem::path& socket) {
    t::RunOptions options;
    options.env["SSH_AUTH_SOCK"] = socket.string();
    std::filesystem::remove(message.string() + ".sig");
    const tessaly::bench::Stopwatch watch;
    const auto result = t::run(
        {"ssh-keygen", "-Y", "sign", "-f", pub.string(), "-n", "bench", message.string()}, options);
    const double ms = watch.ms();
    // -1 marks a failed signing, and the loop below checks for it.
    return result.exit_code == 0 ? ms : -1.0;
  };
  // An odd count makes the median the true middle sample.
  constexpr int k_rounds = 21;
  std::vector<double> a, b;
  // Each round times ours, then ssh-agent, so drift in machine load falls on both series alike.
  for (int i = 0; i < k_rounds; ++i) {
    a.push_back(sign((*ours)->socket_path()));
    b.push_back(sign(theirs_socket));
    if (a.back() < 0 || b.back() < 0) {
      std::fprintf(stderr, "signing failed\n");
      return 1;
    }
  }
  tessaly::bench::print_median_ratio({"agent_sign_ours_median", a},
                                     {"agent_sign_ssh_agent_median", b}, "ms", 2);
  return 0;
}
