#pragma once
// AnsibleAgent: the in-process SSH agent that serves the operator's key to Ansible. It listens
// on "agent.sock" inside a private directory "tessaly-ssh-agent-XXXXXX" (mode 0700, socket 0600) of
// the temporary directory. One thread accepts; each connection is served by a thread of its own.
// Dropping the agent stops accepting, ends the connections (each within 100 ms) and removes the
// directory with the socket.

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "commons/ssh/error.h"
#include "commons/ssh/private_key.h"
#include "support/files.h"

namespace tessaly::ssh {

// The agent's directory in the base directory: "tessaly-ssh-agent-" and 6 random characters,
// locked while the agent lives (TempDir), so that a later run can remove what a killed one left
// (remove_abandoned_temporaries). Earlier versions named theirs "wqo-ssh-agent-…" and held no
// lock: a sweep never takes a live one of theirs for a leftover.
inline constexpr TempNaming k_agent_dir_naming{"tessaly-ssh-agent-", "", TempEntry::Directory};

// Agent frames longer than this close the connection (OpenSSH's own limit).
inline constexpr std::size_t k_max_agent_frame = 256 * 1024;

// $TMPDIR when set and not empty, else /tmp; made absolute against the working directory.
std::filesystem::path default_agent_base_dir();

class AnsibleAgent {
 public:
  // Creates the directory under `base_dir`, binds and listens, and starts the listener thread.
  // Failures: Agent("temp dir: …") or Agent("bind: …"); nothing is left behind.
  static SshResult<std::unique_ptr<AnsibleAgent>> start(std::shared_ptr<const PrivateKey> key,
                                                        const std::filesystem::path& base_dir);

  AnsibleAgent(const AnsibleAgent&) = delete;
  AnsibleAgent& operator=(const AnsibleAgent&) = delete;
  ~AnsibleAgent();

  const std::filesystem::path& socket_path() const { return m_socket_path; }
  const std::filesystem::path& temp_dir() const { return m_temp_dir.path(); }

 private:
  struct Connection {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  AnsibleAgent(std::shared_ptr<const PrivateKey> key, TempDir temp_dir, Fd listener, Fd wake_read,
               Fd wake_write);

  void listen_loop(std::stop_token stop);
  void reap_finished_connections();

  std::shared_ptr<const PrivateKey> m_key;
  TempDir m_temp_dir;
  std::filesystem::path m_socket_path;
  Fd m_listener;
  Fd m_wake_read;
  Fd m_wake_write;
  std::list<Connection> m_connections;  // touched by the listener thread, then by the destructor
  std::jthread m_listen_thread;
};

}  // namespace tessaly::ssh
