#pragma once
// The simulated data centre of the end-to-end tests.
// - `World`: the operator's workstation, built once per test process by main() inside its own
//   PID, mount and network namespaces: the bridge br0 (10.213.0.1/24) the nodes hang on, /etc/hosts
//   naming the build's update and collector hosts 127.0.0.2 and 127.0.0.3, and /etc/ssl/certs
//   holding only the test CA.
// - `Node`: a machine on br0, a child in its own PID and network namespaces whose init is a real
//   sshd on 10.213.0.1<index>; every session runs the stand-in's node-exec mode with the node's
//   root folder, which stands for the node's file system.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace tessaly::e2e {

// An origin built into the installer ("https://host[:port]").
struct Origin {
  std::string host;
  int port = 443;
  bool ip_literal = false;  // not a name: /etc/hosts cannot redirect it
};
Origin parse_origin(std::string_view origin);

class World {
 public:
  // Builds the workstation; "" when done, else why the tests cannot run.
  std::string build();
  void tear_down();

  // Why the tests cannot run here ("" when they can); each test skips with it.
  const std::string& unavailable() const { return m_unavailable; }
  void set_unavailable(std::string reason) { m_unavailable = std::move(reason); }

  const Origin& update_origin() const { return m_update; }
  const Origin& collector_origin() const { return m_collector; }
  // Where the update and collector servers listen (the addresses /etc/hosts gives their names).
  static constexpr const char* k_update_address = "127.0.0.2";
  static constexpr const char* k_collector_address = "127.0.0.3";

 private:
  std::string m_unavailable;
  std::filesystem::path m_scratch;
  Origin m_update;
  Origin m_collector;
};

// The process's one workstation.
World& world();

class Node {
 public:
  // Starts node `index` (1..9) with its root under `nodes_dir`/<address>, sshd on `port`, letting
  // in `authorized_key` as root and forcing `node_exec` (the stand-in installed as "node-exec");
  // null with the reason in `error` when it does not come up.
  static std::unique_ptr<Node> start(const std::filesystem::path& nodes_dir, int index,
                                     std::uint16_t port, const std::string& authorized_key,
                                     const std::filesystem::path& node_exec, std::string& error);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string& address() const { return m_address; }
  std::uint16_t port() const { return m_port; }
  const std::filesystem::path& root() const { return m_root; }
  pid_t pid() const { return m_pid; }
  // The host key's public line ("ssh-ed25519 AAAA… ").
  std::string host_public_key() const;

  // SIGKILL to the node's init: the whole node goes, and the workstation forgets its address.
  void stop();
  // SIGSTOP / SIGCONT: connections are accepted, no banner is sent.
  void pause() const;
  void resume() const;
  // Starts the node again, with a new host key when `new_host_key`; "" when it came up.
  std::string restart(bool new_host_key);

 private:
  Node() = default;
  std::string launch();

  int m_index = 0;
  std::uint16_t m_port = 22;
  std::string m_address;
  std::filesystem::path m_root;
  pid_t m_pid = -1;
};

}  // namespace tessaly::e2e
