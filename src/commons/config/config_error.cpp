/*
 * Gives each ConfigError a stable code and name and builds its text form, and turns the results of
 * field checks, SSH checks and CEL-map checks into ConfigError lists. code() and name() look up
 * two parallel tables by the variant's index. to_string() starts from name() and adds the payload,
 * either positionally as "Name(payload)" or as a DebugStruct record. The two functions that
 * convert validation failures never return an empty list, so a failed check always reports at
 * least one error.
 */
#include "commons/config/config_error.h"

#include "commons/config/debug_form.h"
#include "support/overloaded.h"

namespace tessaly::config {
namespace {

// Indexed by ConfigError::Value's alternative index, so entry i must name the i-th alternative;
// adding, removing or reordering an alternative needs the same change here and in k_codes.
constexpr std::string_view k_names[] = {"MissedCloudConfig",
                                        "MissedCloudPassword",
                                        "MissedVmProvisioningConfig",
                                        "MissedSshConfig",
                                        "MissedSshPrivateKey",
                                        "SshPrivateKeyNotFound",
                                        "MissedClusterCredentials",
                                        "InvalidConfiguration",
                                        "MissedHarborConfig",
                                        "UnknownBundle",
                                        "CircularBundleDependency",
                                        "CertManagerFileMissing",
                                        "CertManagerMissedHttp01Email",
                                        "CertManagerInvalidHttp01Email",
                                        "CertManagerMissedDns01Values",
                                        "HostnameIsRequired",
                                        "SmtpInvalidEmail",
                                        "PathDoesNotExist",
                                        "UnknownSecretProvider",
                                        "MissedSecretProviderConfig",
                                        "UnknownValueProvider",
                                        "MissingInstallStep",
                                        "InvalidProviderTransform",
                                        "InvalidHarborHost",
                                        "InvalidCatalogueValue",
                                        "SshPrivateKeyUnusableByAgent"};

constexpr std::string_view k_codes[] = {"missed_cloud_config",
                                        "missed_cloud_password",
                                        "missed_vm_provisioning_config",
                                        "missed_ssh_config",
                                        "missed_ssh_private_key",
                                        "ssh_private_key_not_found",
                                        "missed_cluster_credentials",
                                        "invalid_configuration",
                                        "missed_harbor_config",
                                        "unknown_bundle",
                                        "circular_bundle_dependency",
                                        "cert_manager_file_missing",
                                        "cert_manager_missed_http01_email",
                                        "cert_manager_invalid_http01_email",
                                        "cert_manager_missed_dns01_values",
                                        "hostname_is_required",
                                        "smtp_invalid_email",
                                        "path_does_not_exist",
                                        "unknown_secret_provider",
                                        "missed_secret_provider_config",
                                        "unknown_value_provider",
                                        "missing_install_step",
                                        "invalid_provider_transform",
                                        "invalid_harbor_host",
                                        "invalid_catalogue_value",
                                        "ssh_private_key_unusable_by_agent"};

// These catch only a count mismatch between the tables and the variant; two entries swapped in
// place still compile and give wrong names or codes.
static_assert(std::size(k_names) == k_config_error_variant_count);
static_assert(std::size(k_codes) == k_config_error_variant_count);

// The tuple-like form: name "UnknownSecretProvider" and payload "\"vault\"" give
// "UnknownSecretProvider(\"vault\")".
std::string positional(std::string_view name, std::string_view payload) {
  return fmt::format("{}({})", name, payload);
}

}  // namespace

// Both lookups stay in range because the static_asserts tie the table sizes to the variant's
// alternative count.
std::string_view ConfigError::code() const { return k_codes[m_value.index()]; }

std::string_view ConfigError::name() const { return k_names[m_value.index()]; }

std::string ConfigError::to_string() const {
  // A view into the static name table, so it stays valid for the whole visit and every lambda
  // shares it.
  std::string_view variant = name();
  // Every alternative with a payload has its own overload; the generic lambda at the end catches
  // the payload-less ones and prints the bare name, e.g. "MissedHarborConfig", so a payload
  // alternative without an overload would print without its payload.
  return std::visit(
      Overloaded{
          [&](const SshPrivateKeyNotFound& e) { return positional(variant, debug_path(e.path)); },
          [&](const SshPrivateKeyUnusableByAgent& e) {
            return positional(variant, debug_path(e.path));
          },
          [&](const UnknownBundle& e) { return positional(variant, e.id.to_string()); },
          [&](const CircularBundleDependency& e) { return positional(variant, e.id.to_string()); },
          [&](const CertManagerFileMissing& e) {
            // Record form for a two-field payload: field "cert_path" and path "/x" give
            // CertManagerFileMissing { field: "cert_path", path: "/x" }.
            return DebugStruct(variant).text("field", e.field).path("path", e.path).finish();
          },
          [&](const CertManagerInvalidHttp01Email& e) {
            return positional(variant, debug_quote(e.text));
          },
          [&](const UnknownSecretProvider& e) { return positional(variant, debug_quote(e.id)); },
          [&](const MissedSecretProviderConfig& e) {
            return positional(variant, debug_quote(e.id));
          },
          [&](const UnknownValueProvider& e) { return positional(variant, debug_quote(e.id)); },
          [&](const MissingInstallStep& e) {
            return positional(variant, install_step_debug_name(e.step));
          },
          [&](const InvalidProviderTransform& e) {
            // target goes through optional_text, so a problem of the whole map prints target: None
            // and a keyed one target: Some("key").
            return DebugStruct(variant)
                .text("scope", e.scope)
                .optional_text("target", e.target)
                .text("message", e.message)
                .finish();
          },
          [&](const InvalidHarborHost& e) {
            return DebugStruct(variant).text("source", e.source).text("value", e.value).finish();
          },
          [&](const InvalidCatalogueValue& e) {
            return DebugStruct(variant)
                .text("scope", e.scope)
                .text("field", e.field)
                .text("value", e.value)
                .finish();
          },
          [&](const auto& /*without payload*/) { return std::string(variant); },
      },
      m_value);
}

// Two errors give "[MissedSshConfig, PathDoesNotExist]".
std::string fmt_config_error_list(std::span<const ConfigError> errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += errors[i].to_string();
  }
  return out + "]";
}

std::vector<ConfigError> config_errors_from_validation(const FieldErrors& errors) {
  std::vector<ConfigError> out;
  // Only list entries (errors on the field itself) count; nested records are skipped. A field with
  // several errors still yields one ConfigError, while "from" and "email" both failing yield two
  // SmtpInvalidEmail.
  for (const auto& [field, entry] : errors.entries()) {
    if (!std::holds_alternative<FieldErrors::List>(entry)) {
      continue;
    }
    if (field == "hostname") {
      out.emplace_back(ConfigError::HostnameIsRequired{});
    } else if (field == "from" || field == "email") {
      out.emplace_back(ConfigError::SmtpInvalidEmail{});
    } else {
      out.emplace_back(ConfigError::InvalidConfiguration{});
    }
  }
  // Keeps the result non-empty, e.g. when every entry was nested, so a failed validation never
  // reads as no errors.
  if (out.empty()) {
    out.emplace_back(ConfigError::InvalidConfiguration{});
  }
  return out;
}

std::vector<ConfigError> ssh_validation_errors_to_config_errors(
    const FieldErrors& errors, const std::filesystem::path& configured_private_key) {
  std::vector<ConfigError> out;
  // user and public_key are tested independently and both may be reported, in that order.
  if (errors.contains("user")) {
    out.emplace_back(ConfigError::MissedSshConfig{});
  }
  if (errors.contains("public_key")) {
    out.emplace_back(ConfigError::PathDoesNotExist{});
  }
  // A missing private key ends the conversion but keeps earlier errors: user and private_key
  // failing give [MissedSshConfig, SshPrivateKeyNotFound(path)], with the caller's
  // configured_private_key as the path.
  if (errors.contains("private_key")) {
    out.emplace_back(ConfigError::SshPrivateKeyNotFound{configured_private_key});
    return out;
  }
  // Reached when the errors named none of the three fields.
  if (out.empty()) {
    out.emplace_back(ConfigError::MissedSshConfig{});
  }
  return out;
}

std::vector<ConfigError> provider_transform_errors(
    std::string_view scope, const std::optional<std::vector<CelMapProblem>>& problems) {
  std::vector<ConfigError> out;
  // Absent problems and an empty list both give an empty result; the scope is copied into every
  // error.
  if (!problems) {
    return out;
  }
  for (const CelMapProblem& problem : *problems) {
    out.emplace_back(
        ConfigError::InvalidProviderTransform{std::string(scope), problem.target, problem.message});
  }
  return out;
}

}  // namespace tessaly::config
