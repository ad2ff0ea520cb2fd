#pragma once
// SshError: the error value of the whole SSH layer (key loading, connecting, remote commands,
// the agent). Each kind has a fixed display text; the debug form is the tagged form used in logs
// ("Connect(\"…\")", "Timeout(10s)", "Remote { code: None, stderr: \"x\" }"). It has no cause.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "support/error.h"

namespace tessaly::ssh {

class SshError {
 public:
  enum class Kind {
    Connect,
    Timeout,
    HostKeyRejected,
    AuthFailed,
    KeyDecrypt,
    KeyFormat,
    KeyNotFound,
    Channel,
    Remote,
    Agent,
  };

  static SshError connect(std::string text) { return {Kind::Connect, std::move(text)}; }
  static SshError timeout(std::chrono::nanoseconds after);
  static SshError host_key_rejected(std::string text) {
    return {Kind::HostKeyRejected, std::move(text)};
  }
  static SshError auth_failed(std::string label) { return {Kind::AuthFailed, std::move(label)}; }
  static SshError key_decrypt(std::string text) { return {Kind::KeyDecrypt, std::move(text)}; }
  static SshError key_format(std::string text) { return {Kind::KeyFormat, std::move(text)}; }
  static SshError key_not_found(const std::filesystem::path& path);
  static SshError channel(std::string text) { return {Kind::Channel, std::move(text)}; }
  static SshError remote(std::optional<std::int32_t> code, std::string stderr_text);
  static SshError agent(std::string text) { return {Kind::Agent, std::move(text)}; }

  Kind kind() const { return m_kind; }
  // The payload text (for KeyNotFound the path with invalid UTF-8 replaced; empty for Timeout).
  const std::string& text() const { return m_text; }
  std::chrono::nanoseconds duration() const { return m_duration; }
  std::optional<std::int32_t> code() const { return m_code; }

  // "failed to connect: …", "SSH operation timed out after 10s", …
  std::string display() const;
  // "Connect(\"…\")", "Timeout(10s)", "Remote { code: Some(2), stderr: \"x\" }", …
  std::string debug() const;

  operator Error() const { return Error(display()); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const SshError&, const SshError&) = default;

 private:
  SshError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

  Kind m_kind;
  std::string m_text;
  std::chrono::nanoseconds m_duration{0};
  std::optional<std::int32_t> m_code;
};

template <typename T>
using SshResult = tl::expected<T, SshError>;

inline tl::unexpected<SshError> fail(SshError error) {
  return tl::unexpected<SshError>(std::move(error));
}

// A duration in its short form: "10s", "300ms", "1.5s", "250µs", "7ns".
std::string short_duration(std::chrono::nanoseconds value);

}  // namespace tessaly::ssh
