/*
 * Resolves the registry host, user name and password, each by one precedence: the command-line
 * override cell, then an environment variable, then the configuration, then the build's default.
 * resolve_setting carries that precedence for every setting and records which source won, so
 * source_name can name it in error messages and in the resolved user name. The host is resolved,
 * trimmed and checked first; only a usable host leads on to the user name and password. The
 * overloads without overrides and defaults read the process-wide override cells and the build-time
 * defaults and pass them on.
 */
#include "commons/config/harbor_credentials.h"

#include <cstdlib>

#include "build_settings.h"
#include "commons/config/debug_form.h"
#include "commons/config/field_checks.h"
#include "commons/config/overrides.h"
#include "support/text.h"

namespace tessaly::config {
namespace {

// The four sources of a setting, in their order of precedence.
enum class Source { Override, Environment, Configured, Default };

// Keeps the winning source next to the value so that messages can say where a bad value came from.
template <typename T>
struct Resolved {
  T value;
  Source source;
};

// One precedence rule for texts and secrets; T is std::string or SecretString.
template <typename T>
std::optional<Resolved<T>> resolve_setting(const T* override_value, const char* variable,
                                           std::optional<std::string_view> configured,
                                           std::optional<std::string_view> default_value) {
  // Only a null pointer counts as "not given", so an empty override still wins over every other
  // source.
  if (override_value != nullptr) {
    return Resolved<T>{*override_value, Source::Override};
  }
  const char* from_env = std::getenv(variable);
  // A variable whose bytes are not valid UTF-8 counts as unset and falls through to the configured
  // value; a set but empty variable still wins.
  if (from_env != nullptr && is_valid_utf8(from_env)) {
    return Resolved<T>{T(std::string_view(from_env)), Source::Environment};
  }
  // Callers pass none for a configured value that must not count (an empty url or password), so it
  // falls through to the default.
  if (configured) {
    return Resolved<T>{T(*configured), Source::Configured};
  }
  if (default_value) {
    return Resolved<T>{T(*default_value), Source::Default};
  }
  return std::nullopt;
}

// How messages name the sources of one setting.
struct SourceNames {
  std::string_view option;
  const char* variable;  // also the name read from the environment
  std::string_view key;
};

// The password has no names here because messages never name its source; its variable is passed
// directly where it is resolved.
constexpr SourceNames k_host_sources{"--harbor-host", "INSTALLER_HARBOR_HOST",
                                     "settings.harbor.url"};
constexpr SourceNames k_username_sources{"--harbor-username", "INSTALLER_HARBOR_USERNAME",
                                         "settings.harbor.username"};

std::string_view source_name(Source source, const SourceNames& names) {
  switch (source) {
    case Source::Override:
      return names.option;
    case Source::Environment:
      return names.variable;
    case Source::Configured:
      return names.key;
    case Source::Default:
      break;
  }
  // Source::Default breaks out of the switch and reaches this text.
  return "the build's default";
}

// The user name's own precedence; the configured `username` counts always, an empty one included.
Resolved<std::string> resolve_username(const std::optional<HarborConfig>& harbor,
                                       const HarborOverrides& overrides,
                                       const HarborDefaults& defaults) {
  std::optional<std::string_view> configured_username;
  if (harbor) {
    configured_username = harbor->username;
  }
  // The default is always there, so a value always resolves.
  return *resolve_setting(overrides.username, k_username_sources.variable, configured_username,
                          std::optional(defaults.username));
}

HarborOverrides process_overrides() {
  return HarborOverrides{harbor_host_override().get(), harbor_username_override().get(),
                         harbor_password_override().get()};
}

HarborDefaults build_defaults() {
  return HarborDefaults{settings::k_default_harbor_host, settings::k_default_harbor_username,
                        settings::k_default_harbor_password};
}

}  // namespace

std::optional<std::string> resolve_harbor_setting(const std::string* override_value,
                                                  const char* variable,
                                                  std::optional<std::string_view> configured,
                                                  std::optional<std::string_view> default_value) {
  auto resolved = resolve_setting(override_value, variable, configured, default_value);
  if (!resolved) return std::nullopt;
  return std::move(resolved->value);
}

HarborResolution resolve_harbor_credentials(const std::optional<HarborConfig>& harbor,
                                            const HarborOverrides& overrides,
                                            const HarborDefaults& defaults) {
  std::optional<std::string_view> configured_host;
  // An empty `url` is treated as absent, so the default host applies instead of a blank one.
  if (harbor && !harbor->url.empty()) {
    configured_host = harbor->url;
  }
  // A default is always passed, so host always holds a value, which the dereference below relies
  // on.
  auto host = resolve_setting(overrides.host, k_host_sources.variable, configured_host,
                              std::optional(defaults.host));
  // For example an override "  reg.local:5000 " becomes "reg.local:5000"; a host of only white
  // space trims to empty and ends resolution with none before the user name and password are read.
  std::string_view trimmed = trim_unicode_whitespace(host->value);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  // validate_registry_host returns a FieldError only on failure, so a value here means rejection:
  // host "a b" from the environment gives InvalidHarborHost{"INSTALLER_HARBOR_HOST", "a b"}.
  if (validate_registry_host(trimmed)) {
    return tl::unexpected(ConfigError::InvalidHarborHost{
        std::string(source_name(host->source, k_host_sources)), std::string(trimmed)});
  }

  Resolved<std::string> username = resolve_username(harbor, overrides, defaults);

  std::optional<std::string_view> configured_password;
  // An empty configured password is treated as absent, so the build's default password applies
  // instead.
  if (harbor && !harbor->password.empty()) {
    configured_password = harbor->password.reveal();
  }
  auto password = resolve_setting(overrides.password, "INSTALLER_HARBOR_PASSWORD",
                                  configured_password, std::optional(defaults.password));

  // trimmed views into host->value, so it is copied into a std::string here while host is still
  // alive.
  return HarborCredentials{std::string(trimmed), std::move(username.value),
                           std::move(password->value)};
}

HarborResolution resolve_harbor_credentials(const std::optional<HarborConfig>& harbor) {
  return resolve_harbor_credentials(harbor, process_overrides(), build_defaults());
}

HarborUsername resolve_harbor_username(const std::optional<HarborConfig>& harbor,
                                       const HarborOverrides& overrides,
                                       const HarborDefaults& defaults) {
  Resolved<std::string> username = resolve_username(harbor, overrides, defaults);
  // source_name returns views of string literals, so the stored source stays valid after this
  // call.
  return HarborUsername{std::move(username.value),
                        source_name(username.source, k_username_sources)};
}

HarborUsername resolve_harbor_username(const std::optional<HarborConfig>& harbor) {
  return resolve_harbor_username(harbor, process_overrides(), build_defaults());
}

Error harbor_host_error(const ConfigError::InvalidHarborHost& invalid) {
  // The value is debug-quoted so that spaces or control characters in the rejected host show in
  // the message.
  return Error::format(
      "Invalid registry host {} from {}: a registry host is a host name or an IP address with an "
      "optional port (host[:port])",
      debug_quote(invalid.value), invalid.source);
}

// The password goes through secret so that it shows masked, never as its text.
std::string debug_string(const HarborCredentials& value) {
  return DebugStruct("HarborCredentials")
      .text("host", value.host)
      .text("username", value.username)
      .secret("password", value.password)
      .finish();
}

}  // namespace tessaly::config
