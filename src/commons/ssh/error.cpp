#include "commons/ssh/error.h"

#include <fmt/format.h>

#include "support/text.h"

namespace tessaly::ssh {

SshError SshError::timeout(std::chrono::nanoseconds after) {
  SshError error(Kind::Timeout, {});
  error.m_duration = after;
  return error;
}

SshError SshError::key_not_found(const std::filesystem::path& path) {
  return {Kind::KeyNotFound, utf8_lossy(path.native())};
}

SshError SshError::remote(std::optional<std::int32_t> code, std::string stderr_text) {
  SshError error(Kind::Remote, std::move(stderr_text));
  error.m_code = code;
  return error;
}

namespace {

std::string debug_code(std::optional<std::int32_t> code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

std::string_view kind_name(SshError::Kind kind) {
  switch (kind) {
    case SshError::Kind::Connect:
      return "Connect";
    case SshError::Kind::Timeout:
      return "Timeout";
    case SshError::Kind::HostKeyRejected:
      return "HostKeyRejected";
    case SshError::Kind::AuthFailed:
      return "AuthFailed";
    case SshError::Kind::KeyDecrypt:
      return "KeyDecrypt";
    case SshError::Kind::KeyFormat:
      return "KeyFormat";
    case SshError::Kind::KeyNotFound:
      return "KeyNotFound";
    case SshError::Kind::Channel:
      return "Channel";
    case SshError::Kind::Remote:
      return "Remote";
    case SshError::Kind::Agent:
      return "Agent";
  }
  return "Unknown";
}

// Trims trailing zeros of a fraction: "1.500" -> "1.5", "2.000" -> "2".
std::string with_fraction(std::int64_t whole, std::int64_t fraction, int digits) {
  if (fraction == 0) {
    return std::to_string(whole);
  }
  std::string tail = fmt::format("{:0{}}", fraction, digits);
  while (!tail.empty() && tail.back() == '0') {
    tail.pop_back();
  }
  return fmt::format("{}.{}", whole, tail);
}

}  // namespace

std::string short_duration(std::chrono::nanoseconds value) {
  const std::int64_t ns = value.count();
  if (ns >= 1'000'000'000) {
    return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9) + "s";
  }
  if (ns >= 1'000'000) {
    return with_fraction(ns / 1'000'000, ns % 1'000'000, 6) + "ms";
  }
  if (ns >= 1'000) {
    return with_fraction(ns / 1'000, ns % 1'000, 3) + "\u00b5s";
  }
  return std::to_string(ns) + "ns";
}

std::string SshError::display() const {
  switch (m_kind) {
    case Kind::Connect:
      return "failed to connect: " + m_text;
    case Kind::Timeout:
      return "SSH operation timed out after " + short_duration(m_duration);
    case Kind::HostKeyRejected:
      return "host key rejected for " + m_text;
    case Kind::AuthFailed:
      return "SSH authentication failed for " + m_text;
    case Kind::KeyDecrypt:
      return "could not decrypt private key (wrong passphrase?): " + m_text;
    case Kind::KeyFormat:
      return "invalid private key format: " + m_text;
    case Kind::KeyNotFound:
      return "private key not found: " + m_text;
    case Kind::Channel:
      return "SSH channel error: " + m_text;
    case Kind::Remote:
      return fmt::format("remote command failed (exit {}): {}", debug_code(m_code), m_text);
    case Kind::Agent:
      return "ssh-agent error: " + m_text;
  }
  return m_text;
}

std::string SshError::debug() const {
  switch (m_kind) {
    case Kind::Timeout:
      return fmt::format("Timeout({})", short_duration(m_duration));
    case Kind::Remote:
      return fmt::format("Remote {{ code: {}, stderr: {} }}", debug_code(m_code),
                         debug_quote(m_text));
    default:
      return fmt::format("{}({})", kind_name(m_kind), debug_quote(m_text));
  }
}

}  // namespace tessaly::ssh
