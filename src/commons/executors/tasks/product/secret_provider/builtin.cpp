/*
 * Turns the install configuration into secret data for four built-in providers, which
 * make_builtin_secret_provider picks by catalogue id. Each provider's provide() reads the context
 * on every call and returns one of three things: a key-to-text map, nothing, or an error.
 * provide_and_map then passes any data through the secret's CEL mapping. The Harbor provider
 * builds a docker config JSON, and the SMTP provider copies six configuration fields as text. The
 * two cert-manager providers read the cert_manager variant and give nothing when it holds a
 * different type.
 */
#include "commons/executors/tasks/product/secret_provider/builtin.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/config/harbor_credentials.h"
#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/secret_provider/map_secret_data.h"
#include "support/env.h"
#include "support/files.h"
#include "support/text.h"

namespace tessaly {

std::string docker_config_json(const std::optional<config::HarborCredentials>& credentials) {
  nlohmann::json auths = nlohmann::json::object();
  // When both the user name and the password are empty, the credentials count as absent, so the
  // result is {"auths":{}} rather than a host entry with an empty auth.
  if (credentials && (!credentials->username.empty() || !credentials->password.reveal().empty())) {
    // The auth value is Base64 of USER:PASSWORD; for example, user "u" and password "p" join to
    // "u:p", which encodes to "dTpw".
    std::string joined = credentials->username + ":";
    joined += credentials->password.reveal();
    auths[credentials->host] = {{"auth", base64_encode(joined)},
                                {"password", credentials->password.reveal()},
                                {"username", credentials->username}};
    // The joined plain text holds the password, so it is wiped as soon as it has been encoded.
    secure_wipe(joined);
  }
  nlohmann::json document = {{"auths", std::move(auths)}};
  // Replacing bytes that are not UTF-8 keeps dump() from throwing; resolved settings are text.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using config::CertManagerInput;

class HarborPullSecretProvider final : public BuiltinSecretProvider {
 public:
  using BuiltinSecretProvider::BuiltinSecretProvider;

  Result<std::optional<SecretData>> provide(const InstallContext& context) const override {
    // Resolution failures are reworded by harbor_host_error. A resolved but empty optional still
    // yields a secret, and that secret holds {"auths":{}}.
    auto credentials = config::resolve_harbor_credentials(context.config.settings.harbor);
    if (!credentials) return config::harbor_host_error(credentials.error());
    return SecretData{{".dockerconfigjson", docker_config_json(*credentials)}};
  }
};

// The `cert_manager` section when it has type T, null when it has another type; an error
// without the section.
template <typename T>
Result<const T*> cert_manager_of_type(const InstallContext& context) {
  // Every instantiation treats a missing section as an error. A section of another variant type
  // gives null, which both cert-manager providers turn into "nothing to provide".
  const auto& section = context.config.cert_manager;
  if (!section) return Error("config.cert_manager is required but was not provided");
  return std::get_if<T>(&section->value);
}

// The whole file as strict UTF-8 text; the failure names the expanded path.
Result<std::string> read_tls_file(const std::string& configured, std::string_view what) {
  const std::filesystem::path path = expand_tilde(configured);
  auto text = read_file(path);
  // Invalid UTF-8 becomes an error at this point, so it gets the same path context as a read
  // failure.
  if (text && !is_valid_utf8(*text)) text = Error("stream did not contain valid UTF-8");
  if (!text) {
    return std::move(text).with_context("failed to read manual TLS {} from '{}'", what,
                                        path.string());
  }
  return text;
}

class ClusterIssuerManualTlsSecretProvider final : public BuiltinSecretProvider {
 public:
  using BuiltinSecretProvider::BuiltinSecretProvider;

  Result<std::optional<SecretData>> provide(const InstallContext& context) const override {
    // Errors from a missing section propagate. A section of another type returns an empty
    // optional, so no secret is made. The certificate is read before the key, so a certificate
    // failure hides any problem with the key.
    TRY_ASSIGN(const auto* manual, cert_manager_of_type<CertManagerInput::Manual>(context));
    if (manual == nullptr) return std::optional<SecretData>();
    TRY_ASSIGN(std::string certificate, read_tls_file(manual->cert_path, "certificate"));
    TRY_ASSIGN(std::string key, read_tls_file(manual->key_path, "private key"));
    return SecretData{{"tls.crt", std::move(certificate)}, {"tls.key", std::move(key)}};
  }
};

class ClusterIssuerDns01SecretProvider final : public BuiltinSecretProvider {
 public:
  using BuiltinSecretProvider::BuiltinSecretProvider;

  Result<std::optional<SecretData>> provide(const InstallContext& context) const override {
    TRY_ASSIGN(const auto* dns01, cert_manager_of_type<CertManagerInput::Dns01>(context));
    if (dns01 == nullptr) return std::optional<SecretData>();
    // An empty credentials map is an error rather than an empty secret. Otherwise each credential
    // entry becomes one data key holding its value.
    if (dns01->credentials.empty()) return Error("config.cert_manager dns01.credentials is empty");
    return SecretData(dns01->credentials.begin(), dns01->credentials.end());
  }
};

class PlatformCoreSmtpSecretProvider final : public BuiltinSecretProvider {
 public:
  using BuiltinSecretProvider::BuiltinSecretProvider;

  // The six SMTP values; `existingSecret` is not used.
  Result<std::optional<SecretData>> provide(const InstallContext& context) const override {
    const auto& section = context.config.platform_core;
    // Unlike the cert-manager providers, a missing section or missing SMTP client is an error, not
    // "nothing".
    if (!section || !section->smtp_client) {
      return Error("config.platform_core.smtpClient is not configured but is required");
    }
    const config::SmtpClientValues& smtp = *section->smtp_client;
    // The port becomes decimal text and use_ssl becomes the literal "true" or "false"; for
    // example, port 587 with SSL off gives "587" and "false".
    return SecretData{{"from", smtp.from},
                      {"host", smtp.host},
                      {"password", std::string(smtp.password.reveal())},
                      {"port", std::to_string(smtp.port)},
                      {"useSsl", smtp.use_ssl ? "true" : "false"},
                      {"username", smtp.username}};
  }
};

}  // namespace

Result<std::optional<SecretData>> BuiltinSecretProvider::provide_and_map(
    const InstallContext& context) const {
  TRY_ASSIGN(std::optional<SecretData> data, provide(context));
  // Provider errors return unchanged through TRY_ASSIGN. Nothing, or data without a mapping, is
  // returned as is, with no mapping step.
  if (!data || !m_spec.mapping) return data;
  TRY_ASSIGN(SecretData mapped, map_secret_data(*m_spec.mapping, std::move(*data)));
  return std::optional<SecretData>(std::move(mapped));
}

std::unique_ptr<SecretProvider> make_builtin_secret_provider(
    std::string_view id, const catalogue::SecretProviderConfig& config) {
  // Ids must match exactly, and an unknown id returns null, so callers must check the result
  // before using it. Each provider stores a copy of the config's secret spec.
  if (id == "harbor-pull-secret") {
    return std::make_unique<HarborPullSecretProvider>(config.secret);
  }
  if (id == "cluster-issuer-manual-tls") {
    return std::make_unique<ClusterIssuerManualTlsSecretProvider>(config.secret);
  }
  if (id == "cluster-issuer-dns01") {
    return std::make_unique<ClusterIssuerDns01SecretProvider>(config.secret);
  }
  if (id == "platform-core-smtp") {
    return std::make_unique<PlatformCoreSmtpSecretProvider>(config.secret);
  }
  return nullptr;
}

}  // namespace tessaly
