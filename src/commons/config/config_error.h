#pragma once
// ConfigError: one configuration problem found by a step's check, with its snake_case code and its
// text form (the variant's name with its payload). CelMapProblem: one problem of a map of CEL
// expressions. And the conversions of check results into ConfigError lists.

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/config/field_checks.h"
#include "commons/config/install_step.h"
#include "support/uuid.h"

namespace tessaly::config {

class ConfigError {
 public:
  struct MissedCloudConfig {
    friend bool operator==(const MissedCloudConfig&, const MissedCloudConfig&) = default;
  };
  struct MissedCloudPassword {
    friend bool operator==(const MissedCloudPassword&, const MissedCloudPassword&) = default;
  };
  struct MissedVmProvisioningConfig {
    friend bool operator==(const MissedVmProvisioningConfig&,
                           const MissedVmProvisioningConfig&) = default;
  };
  struct MissedSshConfig {
    friend bool operator==(const MissedSshConfig&, const MissedSshConfig&) = default;
  };
  struct MissedSshPrivateKey {
    friend bool operator==(const MissedSshPrivateKey&, const MissedSshPrivateKey&) = default;
  };
  struct SshPrivateKeyNotFound {
    std::filesystem::path path;

    friend bool operator==(const SshPrivateKeyNotFound&, const SshPrivateKeyNotFound&) = default;
  };
  struct MissedClusterCredentials {
    friend bool operator==(const MissedClusterCredentials&,
                           const MissedClusterCredentials&) = default;
  };
  struct InvalidConfiguration {
    friend bool operator==(const InvalidConfiguration&, const InvalidConfiguration&) = default;
  };
  struct MissedHarborConfig {
    friend bool operator==(const MissedHarborConfig&, const MissedHarborConfig&) = default;
  };
  struct UnknownBundle {
    Uuid id;

    friend bool operator==(const UnknownBundle&, const UnknownBundle&) = default;
  };
  struct CircularBundleDependency {
    Uuid id;

    friend bool operator==(const CircularBundleDependency&,
                           const CircularBundleDependency&) = default;
  };
  struct CertManagerFileMissing {
    std::string field;
    std::filesystem::path path;

    friend bool operator==(const CertManagerFileMissing&, const CertManagerFileMissing&) = default;
  };
  struct CertManagerMissedHttp01Email {
    friend bool operator==(const CertManagerMissedHttp01Email&,
                           const CertManagerMissedHttp01Email&) = default;
  };
  struct CertManagerInvalidHttp01Email {
    std::string text;

    friend bool operator==(const CertManagerInvalidHttp01Email&,
                           const CertManagerInvalidHttp01Email&) = default;
  };
  struct CertManagerMissedDns01Values {
    friend bool operator==(const CertManagerMissedDns01Values&,
                           const CertManagerMissedDns01Values&) = default;
  };
  struct HostnameIsRequired {
    friend bool operator==(const HostnameIsRequired&, const HostnameIsRequired&) = default;
  };
  struct SmtpInvalidEmail {
    friend bool operator==(const SmtpInvalidEmail&, const SmtpInvalidEmail&) = default;
  };
  struct PathDoesNotExist {
    friend bool operator==(const PathDoesNotExist&, const PathDoesNotExist&) = default;
  };
  struct UnknownSecretProvider {
    std::string id;

    friend bool operator==(const UnknownSecretProvider&, const UnknownSecretProvider&) = default;
  };
  struct MissedSecretProviderConfig {
    std::string id;

    friend bool operator==(const MissedSecretProviderConfig&,
                           const MissedSecretProviderConfig&) = default;
  };
  struct UnknownValueProvider {
    std::string id;

    friend bool operator==(const UnknownValueProvider&, const UnknownValueProvider&) = default;
  };
  struct MissingInstallStep {
    InstallStep step;

    friend bool operator==(const MissingInstallStep&, const MissingInstallStep&) = default;
  };
  struct InvalidProviderTransform {
    std::string scope;
    std::optional<std::string> target;
    std::string message;

    friend bool operator==(const InvalidProviderTransform&,
                           const InvalidProviderTransform&) = default;
  };

  // The registry host resolved from `source` ("--harbor-host", "INSTALLER_HARBOR_HOST",
  // "settings.harbor.url" or "the build's default") is not host[:port].
  struct InvalidHarborHost {
    std::string source;
    std::string value;

    friend bool operator==(const InvalidHarborHost&, const InvalidHarborHost&) = default;
  };
  // A catalogue value that helm or kubectl would not take as the value it is meant to be: `scope`
  // names the chart, operator or bundle ("chart.grafana"), `field` the value ("release name",
  // "namespace", "version", ...).
  struct InvalidCatalogueValue {
    std::string scope;
    std::string field;
    std::string value;

    friend bool operator==(const InvalidCatalogueValue&, const InvalidCatalogueValue&) = default;
  };
  // The private key (the configured path) is one the SSH agent that serves it to Ansible cannot
  // read: a PuTTY or PEM key file, or an encrypted key it cannot decrypt.
  struct SshPrivateKeyUnusableByAgent {
    std::filesystem::path path;

    friend bool operator==(const SshPrivateKeyUnusableByAgent&,
                           const SshPrivateKeyUnusableByAgent&) = default;
  };

  // The alternatives in their fixed order; the index selects the code.
  using Value =
      std::variant<MissedCloudConfig, MissedCloudPassword, MissedVmProvisioningConfig,
                   MissedSshConfig, MissedSshPrivateKey, SshPrivateKeyNotFound,
                   MissedClusterCredentials, InvalidConfiguration, MissedHarborConfig,
                   UnknownBundle, CircularBundleDependency, CertManagerFileMissing,
                   CertManagerMissedHttp01Email, CertManagerInvalidHttp01Email,
                   CertManagerMissedDns01Values, HostnameIsRequired, SmtpInvalidEmail,
                   PathDoesNotExist, UnknownSecretProvider, MissedSecretProviderConfig,
                   UnknownValueProvider, MissingInstallStep, InvalidProviderTransform,
                   InvalidHarborHost, InvalidCatalogueValue, SshPrivateKeyUnusableByAgent>;

  // The constraint rules out ConfigError itself: copies and moves are not hidden.
  template <typename V>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
  requires std::is_constructible_v<Value, V&&> ConfigError(
      V&& value)  // NOLINT(google-explicit-constructor)
      : m_value(std::forward<V>(value)) {}

  const Value& value() const { return m_value; }
  std::size_t index() const { return m_value.index(); }
  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(m_value);
  }

  // The snake_case code, fixed by the variant alone ("missing_install_step").
  std::string_view code() const;
  // The variant's name ("MissingInstallStep").
  std::string_view name() const;
  // The text form: "MissedHarborConfig", "SshPrivateKeyNotFound(\"~/.ssh/id\")",
  // "MissingInstallStep(K8s)", "CertManagerFileMissing { field: \"cert_path\", path: \"/x\" }".
  std::string to_string() const;

  friend bool operator==(const ConfigError&, const ConfigError&) = default;

 private:
  Value m_value;
};

inline constexpr std::size_t k_config_error_variant_count = std::variant_size_v<ConfigError::Value>;

// "[a, b]" with the entries' text forms; "[]" for an empty list.
std::string fmt_config_error_list(std::span<const ConfigError> errors);

// One problem of a map of CEL expressions; `target` is the failing entry's key, none for a
// problem of the whole map.
struct CelMapProblem {
  std::string message;
  std::optional<std::string> target;

  friend bool operator==(const CelMapProblem&, const CelMapProblem&) = default;
};

// One error per field-level entry, by field name only: "hostname" → HostnameIsRequired,
// "from"/"email" → SmtpInvalidEmail, other → InvalidConfiguration. Nested entries are skipped;
// when nothing results, [InvalidConfiguration].
std::vector<ConfigError> config_errors_from_validation(const FieldErrors& errors);

// The failed result of SshConfig::validate: user → MissedSshConfig, public_key →
// PathDoesNotExist, private_key → SshPrivateKeyNotFound(configured path) and stop; an empty
// result becomes [MissedSshConfig].
std::vector<ConfigError> ssh_validation_errors_to_config_errors(
    const FieldErrors& errors, const std::filesystem::path& configured_private_key);

// One InvalidProviderTransform per problem, in order; empty for absent or empty problems.
std::vector<ConfigError> provider_transform_errors(
    std::string_view scope, const std::optional<std::vector<CelMapProblem>>& problems);

}  // namespace tessaly::config

template <>
struct fmt::formatter<tessaly::config::ConfigError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const tessaly::config::ConfigError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
  }
};
