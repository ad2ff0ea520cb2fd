#pragma once
// The registry credentials, resolved per setting from the command-line cell, the environment,
// the configuration and the built-in default, in that order.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commons/config/config_error.h"
#include "commons/config/settings.h"
#include "support/error.h"
#include "support/secret.h"

namespace tessaly::config {

struct HarborCredentials {
  std::string host;  // trimmed, never empty
  std::string username;
  SecretString password;

  friend bool operator==(const HarborCredentials&, const HarborCredentials&) = default;
};

// The command-line values of one run; a null pointer is an option that was not given.
struct HarborOverrides {
  const std::string* host = nullptr;
  const std::string* username = nullptr;
  const SecretString* password = nullptr;
};

struct HarborDefaults {
  std::string_view host;
  std::string_view username;
  std::string_view password;
};

// The override when given (empty included), else the variable when set and valid UTF-8 (empty
// included), else the configured value, else the default; none only when all four are absent.
std::optional<std::string> resolve_harbor_setting(const std::string* override_value,
                                                  const char* variable,
                                                  std::optional<std::string_view> configured,
                                                  std::optional<std::string_view> default_value);

// The resolved credentials, none when the host is blank, or the host that is not host[:port].
using HarborResolution =
    tl::expected<std::optional<HarborCredentials>, ConfigError::InvalidHarborHost>;

// Resolves host, username and password. None when the host is blank after trimming Unicode white
// space (the username and password are then not resolved). The configured `url` counts only when
// non-empty, `username` always, `password` only when non-empty. A trimmed host that fails
// validate_registry_host is InvalidHarborHost naming where it came from ("--harbor-host",
// "INSTALLER_HARBOR_HOST", "settings.harbor.url", "the build's default") and its trimmed text:
// the host reaches helm's and the nodes' command lines, so it must be a host and nothing else.
HarborResolution resolve_harbor_credentials(const std::optional<HarborConfig>& harbor,
                                            const HarborOverrides& overrides,
                                            const HarborDefaults& defaults);

// The same with the process-wide override cells and the build-time defaults.
HarborResolution resolve_harbor_credentials(const std::optional<HarborConfig>& harbor);

// A resolved user name and where it came from, named for messages: "--harbor-username",
// "INSTALLER_HARBOR_USERNAME", "settings.harbor.username" or "the build's default".
struct HarborUsername {
  std::string value;
  std::string_view source;
};

// The user name resolve_harbor_credentials gives for these sources when it resolves credentials
// (whatever the host here). Cannot fail.
HarborUsername resolve_harbor_username(const std::optional<HarborConfig>& harbor,
                                       const HarborOverrides& overrides,
                                       const HarborDefaults& defaults);

// The same with the process-wide override cells and the build-time defaults.
HarborUsername resolve_harbor_username(const std::optional<HarborConfig>& harbor);

// An invalid host as a step's error: "Invalid registry host {value} from {source}: a registry
// host is a host name or an IP address with an optional port (host[:port])", the value
// debug-quoted.
Error harbor_host_error(const ConfigError::InvalidHarborHost& invalid);

// Diagnostic form: "HarborCredentials { host: …, username: …, password: *** }".
std::string debug_string(const HarborCredentials& value);

}  // namespace tessaly::config
