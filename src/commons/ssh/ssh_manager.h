#pragma once
// SshManager: the installer's only road to the nodes. It holds the operator's SSH identity,
// decodes its private key once for all its connections (later calls reuse it without touching
// the file), opens one authenticated connection per command (no pooling, no retries), runs the
// command and collects its output, and owns the in-process SSH agent served to Ansible, which
// decodes a key of its own (see start_agent).
//
// Host keys are trusted on first use: an unknown host's key is appended to the known-hosts file
// (mode 0600), a known host must present the recorded key, and a changed key is refused with
// HostKeyRejected naming the file and the line to delete.
//
// Every network operation takes a stop token and an optional deadline; its failure is either an
// SshError or an Interrupted value (cancelled / deadline passed), so callers can tell them
// apart. Cancelling drops the connection. Nothing here retries; run_command, collect_output and
// load_key write no log line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "commons/config/settings.h"
#include "commons/ssh/ansible_agent.h"
#include "commons/ssh/error.h"
#include "commons/ssh/key_file.h"
#include "commons/ssh/private_key.h"

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_key_struct;

namespace tessaly::ssh {

// The node of a login.
struct SshTarget {
  std::string user;
  std::string host;
  std::uint16_t port = 22;
  // "{user}@{host}:{port}", naming the session in messages.
  std::string label() const;
};

// What a remote command printed and how it ended. A non-zero status is data, not an error.
struct CommandOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<std::int32_t> exit_status;  // absent when the command ended by a signal
};

// A network operation that was stopped rather than failed.
enum class Interrupted { Cancelled, DeadlinePassed };

using SshFailure = std::variant<SshError, Interrupted>;
template <typename T>
using SshOutcome = tl::expected<T, SshFailure>;

// The caller's stop token and optional deadline for one operation.
struct CallLimits {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The decoded private key: ours (fingerprint, algorithm, agent signing) and libssh's handle of
// the same key (authentication). Shared read-only by all connections.
class LoadedKey {
 public:
  LoadedKey(std::shared_ptr<const PrivateKey> key, ssh_key_struct* libssh_key)
      : m_key(std::move(key)), m_libssh_key(libssh_key) {}
  ~LoadedKey();
  LoadedKey(const LoadedKey&) = delete;
  LoadedKey& operator=(const LoadedKey&) = delete;

  const PrivateKey& key() const { return *m_key; }
  ssh_key_struct* libssh_key() const { return m_libssh_key; }

 private:
  std::shared_ptr<const PrivateKey> m_key;
  ssh_key_struct* m_libssh_key;
};

class SshConnection;

// A command started on a connection: its channel and the target label. It borrows its
// connection and must not outlive it.
class RemoteCommand {
 public:
  ~RemoteCommand();
  RemoteCommand(const RemoteCommand&) = delete;
  RemoteCommand& operator=(const RemoteCommand&) = delete;
  RemoteCommand(RemoteCommand&&) noexcept;
  RemoteCommand& operator=(RemoteCommand&&) = delete;

  const std::string& label() const { return m_label; }
  // Sends end-of-file, then close, on the channel; results are ignored.
  void stop();

  struct State;

 private:
  friend class SshConnection;
  friend class SshManager;
  RemoteCommand(ssh_session_struct* session, ssh_channel_struct* channel, std::string label);

  ssh_session_struct* m_session;
  ssh_channel_struct* m_channel;
  std::string m_label;
  std::unique_ptr<State> m_state;
};

// An open, authenticated session and its target. Dropping it ends the session (no DISCONNECT
// is sent).
class SshConnection {
 public:
  ~SshConnection();
  SshConnection(SshConnection&& other) noexcept;
  SshConnection& operator=(SshConnection&&) = delete;
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  const SshTarget& target() const { return m_target; }

  // Opens a session channel and sends the exec request with the command's bytes (no quoting is
  // added; the remote user's shell runs it). The server's reply is not awaited: a refused
  // command ends as a channel closed without exit status. Failure: Channel(libssh's text).
  SshOutcome<RemoteCommand> start_command(std::string_view command, const CallLimits& limits);

 private:
  friend class SshManager;
  SshConnection(SshTarget target, ssh_session_struct* session,
                std::chrono::milliseconds inactivity_timeout)
      : m_target(std::move(target)), m_session(session), m_inactivity(inactivity_timeout) {}

  SshTarget m_target;
  ssh_session_struct* m_session;
  std::chrono::milliseconds m_inactivity;
};

// Why the agent cannot serve the identity's key: the error its start gives, and whether the file
// is a PuTTY key file (which puttygen converts to the format the agent takes).
struct AgentKeyRefusal {
  SshError error;
  bool putty_file = false;
};

class SshManager {
 public:
  using KeyReader =
      std::function<tl::expected<SecretBytes, KeyFileError>(const std::filesystem::path&)>;

  // Limits and seams; the defaults are the production values.
  struct Settings {
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds inactivity_timeout{30000};
    std::optional<std::filesystem::path> agent_base_dir;  // default: $TMPDIR or /tmp
    KeyReader key_reader;                                 // default: read_key_file
  };

  // `identity` (the configuration's SSH section, copied; its public key file is never read)
  // absent: every operation fails with Connect("SshManager has no SSH identity configured").
  // `known_hosts_path` empty: every connect fails.
  SshManager(std::optional<config::SshConfig> identity, std::filesystem::path known_hosts_path);
  SshManager(std::optional<config::SshConfig> identity, std::filesystem::path known_hosts_path,
             Settings settings);
  ~SshManager();
  SshManager(const SshManager&) = delete;
  SshManager& operator=(const SshManager&) = delete;

  const std::filesystem::path& known_hosts_path() const { return m_known_hosts; }
  const std::optional<config::SshConfig>& identity() const { return m_identity; }

  // The decoded key, lent for the life of the manager. Decoded at most once: concurrent first
  // callers wait for one read; a failure is not cached. Errors: Connect (no identity),
  // KeyNotFound, KeyFormat, KeyDecrypt. Never logs.
  SshResult<const LoadedKey*> load_key();

  // Resolves, connects (10 s limit for TCP and key exchange), checks the host key and logs in
  // with the key; a server that does not answer the login within the inactivity limit counts
  // as AuthFailed. The caller's deadline and stop token bound every phase, the login included.
  // Errors: Connect, Timeout, HostKeyRejected, AuthFailed.
  SshOutcome<SshConnection> connect(SshTarget target, const LoadedKey& key,
                                    const CallLimits& limits);

  // load_key, then connect as the identity's user.
  SshOutcome<SshConnection> open_connection(std::string_view host, std::uint16_t port,
                                            const CallLimits& limits);

  // Reads the command's output until its channel ends; the result is the output when an exit
  // status or exit signal was reported, else Channel("{label}: connection closed before the
  // command reported an exit status"). More than 64 MiB of output is a Channel error.
  SshOutcome<CommandOutput> collect_output(RemoteCommand& command, const CallLimits& limits);

  // open_connection, start_command, collect_output; the command and connection are released
  // whatever the outcome.
  SshOutcome<CommandOutput> run_command(std::string_view host, std::uint16_t port,
                                        std::string_view command, const CallLimits& limits = {});

  // Starts the agent if none runs and returns its socket path (the same path while it runs).
  // Starting reads and decodes the key file again, apart from load_key's key: the agent takes
  // only the OpenSSH format (a PKCS#8 key that connections accept is KeyFormat here), any
  // failure to read the file is KeyNotFound, and the decoder's own message is passed on
  // (KeyDecrypt "encrypted key requires a passphrase"; a wrong passphrase is KeyFormat). The
  // agent's key lives as long as the agent. Errors: Connect (no identity), those, Agent.
  SshResult<std::filesystem::path> start_agent();
  // Stops the agent if one runs: its directory and socket are removed.
  void stop_agent();

  // Why start_agent would fail on the identity's key: the same read and decode, its key dropped
  // at once; nothing is started and the slot is not touched. Absent when the agent could serve
  // the key, or when there is no identity.
  std::optional<AgentKeyRefusal> check_agent_key() const;

 private:
  // The connections' key, in every format decode_any knows; errors as load_key says.
  SshResult<std::unique_ptr<LoadedKey>> read_and_decode_key() const;
  // The agent's key, with the agent's format and error mapping (see start_agent).
  tl::expected<std::shared_ptr<const PrivateKey>, AgentKeyRefusal> load_agent_key() const;

  std::optional<config::SshConfig> m_identity;
  std::filesystem::path m_known_hosts;
  Settings m_settings;

  std::mutex m_key_fill;
  std::unique_ptr<LoadedKey> m_key_storage;
  std::atomic<const LoadedKey*> m_key{nullptr};

  std::mutex m_agent_lock;
  std::unique_ptr<AnsibleAgent> m_agent;

  // Held while a connect looks up and records a host key, so that concurrent first logins to
  // one host record its key once.
  std::mutex m_trust_lock;
};

// The client's classification of a key decoder or I/O message: KeyDecrypt when the lower-cased
// text contains "crypto", "passphrase", "decrypt", "encrypt" or "mac", else KeyFormat.
SshError classify_key_error(std::string_view message);

}  // namespace tessaly::ssh
