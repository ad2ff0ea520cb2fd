// SshManager::connect: TCP under the connect deadline, the SSH handshake, the trust-on-first-use
// host-key decision and public-key authentication. Every libssh call that waits for the peer
// runs non-blocking and is driven here, so the caller's deadline and stop token bound it.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>

#include <algorithm>
#include <variant>

#include "commons/ssh/known_hosts.h"
#include "commons/ssh/ssh_manager.h"
#include "commons/ssh/tcp_connect.h"
#include "support/log.h"

namespace tessaly::ssh {
namespace {

constexpr std::string_view k_target_connect = "installer_commons::installer::utils::ssh::client";

constexpr const char* k_kex =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
constexpr const char* k_key_types =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
constexpr const char* k_cipher_list =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* k_macs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";

using Clock = std::chrono::steady_clock;

SshFailure error(SshError e) { return SshFailure(std::move(e)); }

// Calls `step`, a non-blocking libssh call, until it returns something other than `again`,
// waiting for the session's socket in between (at most 100 ms at a time, so a stop request is
// seen promptly). The result is the call's last code, or how the wait ended.
template <typename Step>
std::variant<int, WaitEnd> drive(ssh_session session, int again, const std::stop_token& stop,
                                 Clock::time_point deadline, Step step) {
  while (true) {
    const int rc = step();
    if (rc != again) return rc;
    if (stop.stop_requested()) return WaitEnd::Stopped;
    const auto now = Clock::now();
    if (now >= deadline) return WaitEnd::DeadlinePassed;
    short events = POLLIN;
    if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    pollfd pfd{ssh_get_fd(session), events, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    ::poll(&pfd, 1, static_cast<int>(std::clamp<long>(left.count(), 1, 100)));
  }
}

// Owns a libssh session; releases it without sending DISCONNECT. libssh owns the socket once
// ssh_connect ran (it may have closed it already), so the descriptor is never closed here.
struct SessionGuard {
  ssh_session session = ssh_new();
  ~SessionGuard() {
    if (session != nullptr) {
      ssh_silent_disconnect(session);
      ssh_free(session);
    }
  }
  ssh_session release() { return std::exchange(session, nullptr); }
};

// Captures the server's "server-sig-algs" from libssh's packet log during one connect. libssh
// 0.10 keeps the log level, callback and user data per thread, so this thread drives the whole
// connect; nothing of the packet text reaches our log.
class SigAlgsCapture {
 public:
  explicit SigAlgsCapture(bool active) : m_active(active) {
    if (!m_active) return;
    m_level = ssh_get_log_level();
    m_callback = ssh_get_log_callback();
    m_userdata = ssh_get_log_userdata();
    ssh_set_log_callback(&SigAlgsCapture::on_log);
    ssh_set_log_userdata(this);
    ssh_set_log_level(SSH_LOG_PACKET);
  }
  ~SigAlgsCapture() { finish(); }
  void finish() {
    if (!m_active) return;
    m_active = false;
    ssh_set_log_level(m_level);
    ssh_set_log_callback(m_callback);
    ssh_set_log_userdata(m_userdata);
  }
  const std::optional<std::string>& list() const { return m_list; }

 private:
  static void on_log(int, const char*, const char* buffer, void* userdata) {
    auto* self = static_cast<SigAlgsCapture*>(userdata);
    if (self == nullptr || buffer == nullptr) return;
    const std::string_view text(buffer);
    constexpr std::string_view k_marker = "server-sig-algs=<";
    const std::size_t at = text.find(k_marker);
    if (at == std::string_view::npos) return;
    const std::string_view rest = text.substr(at + k_marker.size());
    self->m_list = std::string(rest.substr(0, rest.find('>')));
  }

  bool m_active;
  int m_level = 0;
  ssh_logging_callback m_callback = nullptr;
  void* m_userdata = nullptr;
  std::optional<std::string> m_list;
};

// The RSA signature hash libssh uses for this server: SHA-512 if announced, else SHA-256,
// else SHA-1 (also when no list came).
std::string rsa_hash_debug(const std::optional<std::string>& list) {
  if (!list) return "None";
  const auto names = [&](std::string_view name) {
    std::string_view rest(*list);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (rest.substr(0, comma) == name) return true;
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return false;
  };
  if (names("rsa-sha2-512")) return "Some(Sha512)";
  if (names("rsa-sha2-256")) return "Some(Sha256)";
  return "None";
}

struct ServerKey {
  std::string algorithm;
  std::string fingerprint;
};

ServerKey describe_server_key(ssh_session session) {
  ServerKey out{"unknown", "unknown"};
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return out;
  out.algorithm = ssh_key_type_to_char(ssh_key_type(key));
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    if (text != nullptr) {
      out.fingerprint = text;
      ssh_string_free_char(text);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return out;
}

// Host text that libssh would misread or that is not a host: "a b", "user@h", "h:22", controls.
bool plausible_host(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '/' || c == '\\' || c == 0x7f) {
      return false;
    }
  }
  return host.find(':') == std::string::npos || is_ip_literal(host);
}

}  // namespace

SshOutcome<SshConnection> SshManager::connect(SshTarget target, const LoadedKey& key,
                                              const CallLimits& limits) {
  const std::string label = target.label();
  const auto connect_error = [&](std::string_view text) {
    return tl::unexpected(error(SshError::connect(fmt::format("{}: {}", label, text))));
  };
  if (m_known_hosts.empty()) return connect_error("no known-hosts file configured");
  // libssh reads the file through its path: a link there is refused before it looks.
  if (auto checked = refuse_symbolic_link(m_known_hosts); !checked) {
    return connect_error("cannot use the known-hosts file: " + checked.error().chain());
  }
  if (!plausible_host(target.host)) return connect_error("invalid host name");
  if (target.port == 0) return connect_error("invalid port 0");

  const auto now = std::chrono::steady_clock::now();
  const auto own_deadline = now + m_settings.connect_timeout;
  const bool caller_first = limits.deadline && *limits.deadline < own_deadline;
  const auto deadline = caller_first ? *limits.deadline : own_deadline;
  const auto ended = [&](WaitEnd end) -> tl::unexpected<SshFailure> {
    if (end == WaitEnd::Stopped) return tl::unexpected(SshFailure(Interrupted::Cancelled));
    if (caller_first) return tl::unexpected(SshFailure(Interrupted::DeadlinePassed));
    return tl::unexpected(error(SshError::timeout(m_settings.connect_timeout)));
  };

  TcpResult tcp = tcp_connect(target.host, target.port, limits.stop, deadline);
  if (tcp.ended) return ended(*tcp.ended);
  if (!tcp.fd.valid()) return connect_error(tcp.error);

  SessionGuard guard;
  ssh_session session = guard.session;
  if (session == nullptr) return connect_error("could not create an SSH session");
  const bool process_config = false;
  const int port = target.port;
  const long seconds = static_cast<long>(m_settings.inactivity_timeout.count() / 1000);
  const long micros = static_cast<long>(m_settings.inactivity_timeout.count() % 1000) * 1000;
  const std::uint64_t rekey_data = std::uint64_t{1} << 30;
  const std::uint32_t rekey_time = 3600;
  const socket_t fd = tcp.fd.get();
  const bool options_ok =
      ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_HOST, target.host.c_str()) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_USER, target.user.c_str()) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_PORT, &port) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, m_known_hosts.c_str()) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_data) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_time) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_KEY_EXCHANGE, k_kex) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, k_key_types) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, k_key_types) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, k_cipher_list) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, k_cipher_list) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_HMAC_C_S, k_macs) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_HMAC_S_C, k_macs) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_COMPRESSION, "no") == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_FD, &fd) == SSH_OK;
  if (!options_ok) return connect_error(ssh_get_error(session));

  const bool rsa = key.key().algorithm() == KeyAlgorithm::Rsa;
  SigAlgsCapture capture(rsa);
  ssh_set_blocking(session, 0);
  tcp.fd.release();  // libssh owns the socket from the first ssh_connect on
  const auto handshake =
      drive(session, SSH_AGAIN, limits.stop, deadline, [&] { return ssh_connect(session); });
  if (const auto* end = std::get_if<WaitEnd>(&handshake)) return ended(*end);
  if (std::get<int>(handshake) != SSH_OK) return connect_error(ssh_get_error(session));

  // Trust on first use; the look-up and the record happen under one lock (see m_trust_lock).
  std::unique_lock trust(m_trust_lock);
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
      char* entry = nullptr;
      if (ssh_session_export_known_hosts_entry(session, &entry) != SSH_OK || entry == nullptr) {
        return connect_error(ssh_get_error(session));
      }
      std::string line(entry);
      ssh_string_free_char(entry);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (auto appended = append_known_host(m_known_hosts, line); !appended) {
        return connect_error(fmt::format("cannot record the host key in {}: {}",
                                         m_known_hosts.string(), appended.error().chain()));
      }
      const ServerKey server = describe_server_key(session);
      log::info(k_target_connect, "{}: recorded new host key {} {} in {}", label, server.algorithm,
                server.fingerprint, m_known_hosts.string());
      break;
    }
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
      const ServerKey server = describe_server_key(session);
      const std::string host_port = known_hosts_name(target.host, target.port);
      const std::string reason = fmt::format(
          "{}: the server's {} host key {} does not match the key recorded for {} in {} (line "
          "{}); if the node was rebuilt, delete that line and retry",
          label, server.algorithm, server.fingerprint, host_port, m_known_hosts.string(),
          find_known_host_line(m_known_hosts, host_port));
      log::warn(k_target_connect, "{}", reason);
      return tl::unexpected(error(SshError::host_key_rejected(reason)));
    }
    default:
      return connect_error(ssh_get_error(session));
  }
  trust.unlock();

  // Authentication is bounded by the session's inactivity limit and by the caller's deadline;
  // only the caller's passing deadline or stop is an interruption.
  const auto own_auth_deadline = Clock::now() + m_settings.inactivity_timeout;
  const bool caller_first_auth = limits.deadline && *limits.deadline < own_auth_deadline;
  const auto auth_deadline = caller_first_auth ? *limits.deadline : own_auth_deadline;
  const std::string fingerprint = key.key().fingerprint();
  const auto rejected = [&] {
    log::warn(k_target_connect, "{}: server rejected the public key (fingerprint {})", label,
              fingerprint);
    return tl::unexpected(error(SshError::auth_failed(label)));
  };
  const auto auth_ended = [&](WaitEnd end) -> SshOutcome<SshConnection> {
    if (end == WaitEnd::Stopped) return tl::unexpected(SshFailure(Interrupted::Cancelled));
    if (caller_first_auth) return tl::unexpected(SshFailure(Interrupted::DeadlinePassed));
    return rejected();
  };
  if (rsa) {
    // OpenSSH sends its signature algorithms before accepting the service.
    const auto service = drive(session, SSH_AGAIN, limits.stop, auth_deadline,
                               [&] { return ssh_service_request(session, "ssh-userauth"); });
    if (const auto* end = std::get_if<WaitEnd>(&service)) return auth_ended(*end);
    if (std::get<int>(service) == SSH_ERROR) return connect_error(ssh_get_error(session));
  }
  capture.finish();
  log::info(k_target_connect, "{}: authenticating with {} key (fingerprint {}, rsa_hash={})", label,
            key.key().algorithm_debug(), fingerprint,
            rsa ? rsa_hash_debug(capture.list()) : "None");
  const auto auth = drive(session, SSH_AUTH_AGAIN, limits.stop, auth_deadline, [&] {
    return ssh_userauth_publickey(session, nullptr, key.libssh_key());
  });
  if (const auto* end = std::get_if<WaitEnd>(&auth)) return auth_ended(*end);
  if (std::get<int>(auth) != SSH_AUTH_SUCCESS) return rejected();
  return SshConnection(std::move(target), guard.release(), m_settings.inactivity_timeout);
}

}  // namespace tessaly::ssh
