#include "commons/config/harbor_credentials.h"

#include <cstdlib>

#include "build_settings.h"
#include "commons/config/debug_form.h"
#include "commons/config/overrides.h"
#include "support/text.h"

namespace tessaly::config {
namespace {

// One precedence rule for texts and secrets; T is std::string or SecretString.
template <typename T>
std::optional<T> resolve_setting(const T* override_value, const char* variable,
                                 std::optional<std::string_view> configured,
                                 std::optional<std::string_view> default_value) {
  if (override_value != nullptr) {
    return *override_value;
  }
  const char* from_env = std::getenv(variable);
  if (from_env != nullptr && is_valid_utf8(from_env)) {
    return T(std::string_view(from_env));
  }
  if (configured) {
    return T(*configured);
  }
  if (default_value) {
    return T(*default_value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_harbor_setting(const std::string* override_value,
                                                  const char* variable,
                                                  std::optional<std::string_view> configured,
                                                  std::optional<std::string_view> default_value) {
  return resolve_setting(override_value, variable, configured, default_value);
}

std::optional<HarborCredentials> resolve_harbor_credentials(
    const std::optional<HarborConfig>& harbor, const HarborOverrides& overrides,
    const HarborDefaults& defaults) {
  std::optional<std::string_view> configured_host;
  if (harbor && !harbor->url.empty()) {
    configured_host = harbor->url;
  }
  auto host = resolve_setting(overrides.host, "INSTALLER_HARBOR_HOST", configured_host,
                              std::optional(defaults.host));
  std::string_view trimmed = trim_unicode_whitespace(*host);
  if (trimmed.empty()) {
    return std::nullopt;
  }

  std::optional<std::string_view> configured_username;
  if (harbor) {
    configured_username = harbor->username;
  }
  auto username = resolve_setting(overrides.username, "INSTALLER_HARBOR_USERNAME",
                                  configured_username, std::optional(defaults.username));

  std::optional<std::string_view> configured_password;
  if (harbor && !harbor->password.empty()) {
    configured_password = harbor->password.reveal();
  }
  auto password = resolve_setting(overrides.password, "INSTALLER_HARBOR_PASSWORD",
                                  configured_password, std::optional(defaults.password));

  return HarborCredentials{std::string(trimmed), std::move(*username), std::move(*password)};
}

std::optional<HarborCredentials> resolve_harbor_credentials(
    const std::optional<HarborConfig>& harbor) {
  HarborOverrides overrides{harbor_host_override().get(), harbor_username_override().get(),
                            harbor_password_override().get()};
  HarborDefaults defaults{settings::k_default_harbor_host, settings::k_default_harbor_username,
                          settings::k_default_harbor_password};
  return resolve_harbor_credentials(harbor, overrides, defaults);
}

std::string debug_string(const HarborCredentials& value) {
  return DebugStruct("HarborCredentials")
      .text("host", value.host)
      .text("username", value.username)
      .secret("password", value.password)
      .finish();
}

}  // namespace tessaly::config
