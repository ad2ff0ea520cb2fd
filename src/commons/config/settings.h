#pragma once
// The `settings` section: Settings, HarborConfig, SshConfig, PublicKeyConfig,
// GlobalApplicationValues.

#include <filesystem>
#include <optional>
#include <string>

#include "commons/config/debug_form.h"
#include "commons/config/field_checks.h"
#include "commons/config/free_form.h"
#include "commons/config/kubernetes_cluster.h"
#include "support/secret.h"

namespace tessaly::config {

// The registry account. `password` has no YAML key: every reading fills it from
// default_harbor_password(), and it is never written.
struct HarborConfig {
  std::string url;
  std::string username;
  SecretString password;

  friend bool operator==(const HarborConfig&, const HarborConfig&) = default;
};

struct PublicKeyConfig {
  // As configured; users expand a leading "~" before opening the file.
  std::filesystem::path path;

  friend bool operator==(const PublicKeyConfig&, const PublicKeyConfig&) = default;
};

// The SSH identity of every login to the nodes.
struct SshConfig {
  std::string user;
  PublicKeyConfig public_key;
  PublicKeyConfig private_key;
  // The private key's passphrase; none for an unencrypted key. Written to config.yaml (a resume
  // needs it), never shown in a diagnostic form.
  std::optional<SecretString> private_key_password;

  // The field checks of the SSH settings: `user` at least one character, both key files
  // existing regular files. Empty when the settings pass.
  FieldErrors validate() const;

  friend bool operator==(const SshConfig&, const SshConfig&) = default;
};

struct GlobalApplicationValues {
  // The platform's domain; the empty text when the key is absent.
  std::string hostname;

  friend bool operator==(const GlobalApplicationValues&, const GlobalApplicationValues&) = default;
};

struct Settings {
  std::string name;
  std::string env;
  std::optional<YamlValue> custom_values;
  std::optional<HarborConfig> harbor;
  std::optional<SshConfig> ssh;
  std::optional<KubernetesCluster> kube_config;
  std::optional<GlobalApplicationValues> global;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// INSTALLER_HARBOR_PASSWORD when set and valid UTF-8 (empty included), else the empty text.
SecretString default_harbor_password();

// A variable read straight into the secret type: set and valid UTF-8 (empty included), else the
// empty text.
SecretString secret_env_var(const char* name);

// Diagnostic forms; secrets show as "***".
std::string debug_string(const PublicKeyConfig& value);
std::string debug_string(const SshConfig& value);
std::string debug_string(const HarborConfig& value);

}  // namespace tessaly::config
