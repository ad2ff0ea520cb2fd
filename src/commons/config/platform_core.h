#pragma once
// The `platform_core` section: SMTP client and first administrator of the platform core.

#include <cstdint>
#include <optional>
#include <string>

#include "support/secret.h"

namespace tessaly::config {

inline constexpr std::uint16_t k_default_smtp_port = 587;

// Every key may be left out; a record always holds all seven values. YAML keys are
// `existingSecret`, `host`, `port`, `from`, `username`, `password`, `useSsl`.
struct SmtpClientValues {
  std::string existing_secret;
  std::string host;
  std::uint16_t port = k_default_smtp_port;
  std::string from;
  std::string username;
  // Written to config.yaml (a resume needs it), never shown in a diagnostic form.
  SecretString password;
  bool use_ssl = false;

  friend bool operator==(const SmtpClientValues&, const SmtpClientValues&) = default;
};

struct AdminUserValues {
  std::string username;
  std::string first_name;
  std::string last_name;
  std::string email;

  friend bool operator==(const AdminUserValues&, const AdminUserValues&) = default;
};

struct PlatformCoreApplicationValues {
  // YAML key `smtpClient` (also read as `smtp_client`).
  std::optional<SmtpClientValues> smtp_client;
  std::optional<AdminUserValues> admin_user;

  friend bool operator==(const PlatformCoreApplicationValues&,
                         const PlatformCoreApplicationValues&) = default;
};

// Diagnostic form; the password shows as "***".
std::string debug_string(const SmtpClientValues& value);

}  // namespace tessaly::config
