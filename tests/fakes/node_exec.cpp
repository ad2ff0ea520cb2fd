// The forced command of a simulated node: sshd runs it as "<bin>/node-exec <node root>" for every
// session, with the client's command in SSH_ORIGINAL_COMMAND. It records each command with its
// start and end and serves, by exact text, what the installer and Ansible ask of a node; the node
// root stands for the node's file system. Anything else is refused with exit 126.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "stand_in_io.h"

namespace tessaly_stand_in {
namespace {

constexpr int k_exit_refused = 126;
constexpr std::string_view k_echo = "echo SSH connection successful";
constexpr std::string_view k_fetch = "sudo cat /etc/rancher/rke2/rke2.yaml";
constexpr std::string_view k_sftp = "internal-sftp";
constexpr std::string_view k_shell = "/bin/sh -c ";
const std::vector<std::pair<std::string, std::string>> k_plain_path = {{"PATH", "/usr/bin:/bin"}};

// Serves one command; the exit status, or nullopt when the command is refused.
std::optional<int> serve(const std::filesystem::path& root, const std::string& command) {
  if (command == k_echo) {
    // A node made to answer otherwise says what "<node root>/echo-reply" holds.
    write_all(STDOUT_FILENO, slurp(root / "echo-reply").value_or("SSH connection successful\n"));
    return 0;
  }
  if (command == k_fetch) {
    const auto text = slurp(root / "etc/rancher/rke2/rke2.yaml");
    if (!text) {
      write_all(STDERR_FILENO, "cat: /etc/rancher/rke2/rke2.yaml: No such file or directory\n");
      return 1;
    }
    write_all(STDOUT_FILENO, *text);
    return 0;
  }
  if (command == k_sftp) return run_and_wait({"/usr/lib/openssh/sftp-server"}, k_plain_path);
  if (command.starts_with(k_shell)) return run_and_wait({"/bin/sh", "-c", command}, k_plain_path);
  return std::nullopt;
}

}  // namespace

int node_exec(const Home& home, int argc, char** argv) {
  if (argc != 2) fail(k_exit_setup, "usage: node-exec <node root>");
  const char* given = std::getenv("SSH_ORIGINAL_COMMAND");
  const std::string command = given != nullptr ? given : "";
  // Each node has its own PID namespace: a pid alone names no session.
  nlohmann::json record = {{"node", argv[1]},
                           {"command", command},
                           {"pid", std::string(argv[1]) + ":" + std::to_string(::getpid())},
                           {"start", monotonic_ns()}};
  const bool known =
      command == k_echo || command == k_fetch || command == k_sftp || command.starts_with(k_shell);
  record["refused"] = !known;
  append_record(home, record);
  // The installer's own commands are hold points: "node.<address>.echo" and "…fetch". A
  // session whose client went away while held ends unserved.
  const std::string address = std::filesystem::path(argv[1]).filename().string();
  const char* gate = command == k_echo ? "echo" : command == k_fetch ? "fetch" : nullptr;
  if (gate != nullptr &&
      pass_gate(home, "node." + address + "." + gate, {}, true) == GateEnd::CallerGone) {
    return 1;
  }
  const std::optional<int> status = serve(argv[1], command);
  if (!status) {
    write_all(STDERR_FILENO, "node-exec: refused: " + command + "\n");
    return k_exit_refused;
  }
  append_record(home, {{"end_of", record["pid"]}, {"end", monotonic_ns()}, {"exit", *status}});
  return *status;
}

}  // namespace tessaly_stand_in
