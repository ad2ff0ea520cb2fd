/*
 * Implements SshManager's key handling, its agent slot and the one-shot run of a remote command.
 * Connections use a key read through decode_any, re-encoded as OpenSSH text and imported into
 * libssh; it is decoded once and published through an atomic pointer, with a mutex so only one
 * thread fills it. The agent decodes its own copy with decode_openssh and its own error mapping,
 * and that copy is held only while the agent runs, guarded by a separate mutex. run_command chains
 * open_connection, start_command and collect_output.
 */
#include "commons/ssh/ssh_manager.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cctype>

#include "support/env.h"

namespace tessaly::ssh {
namespace {

constexpr std::string_view k_no_identity = "SshManager has no SSH identity configured";

// libssh must never ask a terminal for a passphrase; the keys it gets are never encrypted.
int refuse_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

// Absent when the identity has no password, so the decoders are given no passphrase.
std::optional<std::string_view> passphrase_of(const config::SshConfig& identity) {
  if (!identity.private_key_password) {
    return std::nullopt;
  }
  return identity.private_key_password->reveal();
}

}  // namespace

// For example, user deploy on node1, port 2222, gives "deploy@node1:2222".
std::string SshTarget::label() const { return fmt::format("{}@{}:{}", user, host, port); }

LoadedKey::~LoadedKey() { ssh_key_free(m_libssh_key); }

SshError classify_key_error(std::string_view message) {
  std::string lower(message);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // This is a substring test, so "mac" also matches inside longer words such as "machine".
  for (const char* word : {"crypto", "passphrase", "decrypt", "encrypt", "mac"}) {
    if (lower.find(word) != std::string::npos) {
      return SshError::key_decrypt(std::string(message));
    }
  }
  return SshError::key_format(std::string(message));
}

SshManager::SshManager(std::optional<config::SshConfig> identity,
                       std::filesystem::path known_hosts_path)
    : SshManager(std::move(identity), std::move(known_hosts_path), Settings{}) {}

SshManager::SshManager(std::optional<config::SshConfig> identity,
                       std::filesystem::path known_hosts_path, Settings settings)
    : m_identity(std::move(identity)),
      m_known_hosts(std::move(known_hosts_path)),
      m_settings(std::move(settings)) {
  // An empty reader is replaced by read_key_file, so later code calls key_reader without checking
  // it.
  if (!m_settings.key_reader) {
    m_settings.key_reader = read_key_file;
  }
}

// Stopping the agent here removes its directory and socket when the manager goes.
SshManager::~SshManager() { stop_agent(); }

// Dereferences m_identity without checking it, so callers must check first, as load_key does.
SshResult<std::unique_ptr<LoadedKey>> SshManager::read_and_decode_key() const {
  const std::filesystem::path path = expand_tilde(m_identity->private_key.path);
  auto text = m_settings.key_reader(path);
  if (!text) {
    switch (text.error().stage) {
      case KeyFileError::Stage::Missing:
        return fail(SshError::key_not_found(path));
      // An oversized file keeps the reader's own message; other read failures are sorted by the
      // wording of their message.
      case KeyFileError::Stage::TooLarge:
        return fail(SshError::key_format(text.error().message));
      default:
        return fail(classify_key_error(text.error().message));
    }
  }
  auto decoded = PrivateKey::decode_any(text->view(), passphrase_of(*m_identity));
  if (!decoded) {
    using DecodeReason = KeyDecodeError::Reason;
    switch (decoded.error().reason) {
      case DecodeReason::NeedsPassphrase:
        return fail(SshError::key_decrypt("The key is encrypted"));
      case DecodeReason::BadPassphrase:
        return fail(SshError::key_decrypt("failed to decrypt private key (check the passphrase)"));
      case DecodeReason::Unsupported:
        // The message names what is not read, which the operator can change.
        return fail(SshError::key_format(decoded.error().message));
      default:
        return fail(SshError::key_format("Could not read key"));
    }
  }
  // Re-encoded so libssh always imports one unencrypted format, whatever format the file used;
  // that is why no passphrase is passed below and refuse_prompt refuses any request for one.
  auto pem = (*decoded)->to_openssh_text();
  if (!pem) {
    return fail(pem.error());
  }
  ssh_key libssh_key = nullptr;
  if (ssh_pki_import_privkey_base64(reinterpret_cast<const char*>(pem->data()), nullptr,
                                    refuse_prompt, nullptr, &libssh_key) != SSH_OK) {
    return fail(SshError::key_format("Could not read key"));
  }
  // LoadedKey takes the libssh handle and frees it in its destructor.
  return std::make_unique<LoadedKey>(std::move(*decoded), libssh_key);
}

SshResult<const LoadedKey*> SshManager::load_key() {
  if (!m_identity) {
    return fail(SshError::connect(std::string(k_no_identity)));
  }
  // Fast path: once a key is published, later calls return it without taking the lock or reading
  // the file.
  if (const LoadedKey* key = m_key.load(std::memory_order_acquire)) {
    return key;
  }
  std::lock_guard lock(m_key_fill);
  // Checked again under the lock, because another thread may have filled the slot while this one
  // waited.
  if (const LoadedKey* key = m_key.load(std::memory_order_acquire)) {
    return key;
  }
  auto loaded = read_and_decode_key();
  // A failure is not stored, so the next call reads the file again.
  if (!loaded) {
    return fail(loaded.error());
  }
  m_key_storage = std::move(*loaded);
  // The release store pairs with the acquire loads above, so a reader that sees the pointer also
  // sees the fully built key. The slot is filled at most once, so the pointer stays valid for the
  // manager's life.
  m_key.store(m_key_storage.get(), std::memory_order_release);
  return m_key_storage.get();
}

// Decoded apart from load_key's key, and differently, on purpose: the agent hands Ansible an
// OpenSSH identity, so it takes only that format and its errors keep the decoder's words; and
// its key lives only as long as the agent, not as long as the manager.
tl::expected<std::shared_ptr<const PrivateKey>, AgentKeyRefusal> SshManager::load_agent_key()
    const {
  const std::filesystem::path path = expand_tilde(m_identity->private_key.path);
  auto text = m_settings.key_reader(path);
  if (!text) {
    // Every read failure, whatever its stage, is reported as KeyNotFound here.
    return tl::unexpected(AgentKeyRefusal{SshError::key_not_found(path)});
  }
  auto decoded = PrivateKey::decode_openssh(text->view(), passphrase_of(*m_identity));
  if (!decoded) {
    // The PuTTY check looks only at the file text, so it is made whether or not a passphrase was
    // the problem.
    const bool putty = is_putty_key_text(text->view());
    if (decoded.error().reason == KeyDecodeError::Reason::NeedsPassphrase) {
      return tl::unexpected(AgentKeyRefusal{SshError::key_decrypt(decoded.error().message), putty});
    }
    return tl::unexpected(AgentKeyRefusal{SshError::key_format(decoded.error().message), putty});
  }
  return std::move(*decoded);
}

std::optional<AgentKeyRefusal> SshManager::check_agent_key() const {
  if (!m_identity) {
    return std::nullopt;
  }
  // The decoded key is dropped when this function returns; only the refusal is kept.
  auto key = load_agent_key();
  if (!key) {
    return std::move(key.error());
  }
  return std::nullopt;
}

SshResult<std::filesystem::path> SshManager::start_agent() {
  if (!m_identity) {
    return fail(SshError::connect(std::string(k_no_identity)));
  }
  // The lock is held through the key read and the agent start, so concurrent callers start one
  // agent and the later callers get its path.
  std::lock_guard lock(m_agent_lock);
  if (m_agent) {
    return m_agent->socket_path();
  }
  auto key = load_agent_key();
  if (!key) {
    return fail(std::move(key.error().error));
  }
  auto agent = AnsibleAgent::start(std::move(*key),
                                   m_settings.agent_base_dir.value_or(default_agent_base_dir()));
  if (!agent) {
    return fail(agent.error());
  }
  m_agent = std::move(*agent);
  return m_agent->socket_path();
}

void SshManager::stop_agent() {
  std::unique_ptr<AnsibleAgent> agent;
  {
    std::lock_guard lock(m_agent_lock);
    // The agent is moved out under the lock but destroyed at the end of the function, after the
    // lock is released, so its teardown does not block other callers of start_agent.
    agent = std::move(m_agent);
  }
}

SshOutcome<SshConnection> SshManager::open_connection(std::string_view host, std::uint16_t port,
                                                      const CallLimits& limits) {
  if (!m_identity) {
    return tl::unexpected(SshFailure(SshError::connect(std::string(k_no_identity))));
  }
  auto key = load_key();
  if (!key) {
    return tl::unexpected(SshFailure(key.error()));
  }
  // load_key returns a pointer inside a result, so two dereferences yield the LoadedKey reference
  // connect expects.
  return connect(SshTarget{m_identity->user, std::string(host), port}, **key, limits);
}

SshOutcome<CommandOutput> SshManager::run_command(std::string_view host, std::uint16_t port,
                                                  std::string_view command,
                                                  const CallLimits& limits) {
  auto connection = open_connection(host, port, limits);
  if (!connection) {
    return tl::unexpected(connection.error());
  }
  auto started = connection->start_command(command, limits);
  if (!started) {
    return tl::unexpected(started.error());
  }
  // Locals are destroyed in reverse order, so the command's channel is freed before its
  // connection's session.
  return collect_output(*started, limits);
}

}  // namespace tessaly::ssh
