/*
 * Runs a kubeconfig's exec credential plugin and folds the credential it prints back into the
 * client configuration. with_exec_credentials checks the plugin settings, then starts the program
 * through process::Child. The program gets its configured environment plus KUBERNETES_EXEC_INFO,
 * built by exec_info, and runs under caps on time and captured output. Its standard output is then
 * read as ExecCredential JSON. A non-empty token replaces any Basic credentials; otherwise a
 * client certificate and key must both be present. On success the exec entry is cleared, so the
 * returned config holds only the credential that the plugin produced.
 */
#include "platform/kube/exec_plugin.h"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/kube/excerpt.h"
#include "platform/process/child.h"
#include "support/secret.h"
#include "support/text.h"

namespace tessaly::kube {
namespace {

using nlohmann::json;

// The caps: 60 s of run time, 1 MiB of captured output, and 512 characters of standard error
// quoted in messages.
constexpr std::chrono::seconds k_time_limit{60};
constexpr std::size_t k_max_output = std::size_t{1} << 20;
constexpr std::size_t k_max_quoted_stderr = 512;

bool supported_api_version(std::string_view version) {
  return version == "client.authentication.k8s.io/v1" ||
         version == "client.authentication.k8s.io/v1beta1";
}

// KUBERNETES_EXEC_INFO: what the plugin may know of the request for credentials.
std::string exec_info(const KubeClientConfig& config, const ExecPluginConfig& plugin) {
  // interactive is always false, because the plugin is run without a terminal.
  json spec = {{"interactive", false}};
  if (plugin.provide_cluster_info) {
    json cluster = {{"server", config.server},
                    {"insecure-skip-tls-verify", config.insecure_skip_tls_verify}};
    if (config.tls_server_name) cluster["tls-server-name"] = *config.tls_server_name;
    if (config.certificate_authority) {
      // The CA's PEM text is sent base64-encoded, as the "-data" field name implies.
      cluster["certificate-authority-data"] = base64_encode(config.certificate_authority->pem);
    }
    if (config.proxy_url) cluster["proxy-url"] = *config.proxy_url;
    if (config.disable_compression) cluster["disable-compression"] = true;
    if (plugin.cluster_config_json) {
      // Parsing without exceptions yields a discarded value on bad JSON, so an unparsable
      // extension is left out instead of failing the call.
      json extension = json::parse(*plugin.cluster_config_json, nullptr, false);
      if (!extension.is_discarded()) cluster["config"] = std::move(extension);
    }
    spec["cluster"] = std::move(cluster);
  }
  return json{{"apiVersion", plugin.api_version}, {"kind", "ExecCredential"}, {"spec", spec}}
      .dump();
}

}  // namespace

Result<KubeClientConfig> with_exec_credentials(KubeClientConfig config, std::stop_token stop) {
  if (!config.exec) return config;
  // A copy is kept because config is modified and returned. config.exec is reset at the end, while
  // `failure` still needs the command.
  const ExecPluginConfig plugin = *config.exec;
  // Every error names the plugin's command.
  const auto failure = [&](std::string_view what) {
    return Error::format("The exec credential plugin '{}' {}", plugin.command, what);
  };
  if (plugin.interactive_mode == "Always") {
    return failure("needs a terminal (interactiveMode Always)");
  }
  if (!supported_api_version(plugin.api_version)) {
    return failure(fmt::format("has an unsupported apiVersion '{}'", plugin.api_version));
  }
  process::Command command{.program = plugin.command,
                           .args = plugin.args,
                           .capture_limit = k_max_output,
                           .time_limit = k_time_limit};
  for (const ExecEnvVar& variable : plugin.env)
    command.env.emplace_back(variable.name, variable.value);
  // The exec info is appended after the plugin's own variables.
  command.env.emplace_back("KUBERNETES_EXEC_INFO", exec_info(config, plugin));
  auto child = process::Child::spawn(command);
  if (!child) {
    const std::string hint =
        plugin.install_hint.empty() ? "" : fmt::format(" ({})", plugin.install_hint);
    return failure(fmt::format("could not be started: {}{}", child.error().chain(), hint));
  }
  auto outcome = child->wait(std::move(stop));
  if (!outcome) return failure(fmt::format("failed: {}", outcome.error().chain()));
  // Standard output is moved into a SecretString before any status check, since it may hold the
  // credential.
  SecretString output(std::move(outcome->stdout_text));
  // Timeout and cancellation are tested before the exit status, so a killed plugin is reported by
  // its cause rather than its status.
  if (outcome->timed_out) return failure("timed out after 60 s");
  if (outcome->cancelled) return failure("was cancelled");
  if (!outcome->success()) {
    return failure(fmt::format("failed ({}): {}", outcome->status_text(),
                               detail::excerpt(outcome->stderr_text, k_max_quoted_stderr)));
  }
  // Output that is not valid JSON becomes a discarded value, which is not an object, so it ends in
  // "printed no ExecCredential".
  const json credential = json::parse(output.reveal(), nullptr, false);
  if (!credential.is_object() || credential.value("kind", json()) != "ExecCredential") {
    return failure("printed no ExecCredential");
  }
  // A missing status defaults to an empty object. A status that is not an object leaves all three
  // fields null below.
  const json status = credential.value("status", json::object());
  const json token = status.is_object() ? status.value("token", json()) : json();
  const json certificate =
      status.is_object() ? status.value("clientCertificateData", json()) : json();
  const json key = status.is_object() ? status.value("clientKeyData", json()) : json();
  // Names the plugin as the certificate's and key's origin, for later PEM validation errors.
  const std::string origin = fmt::format("the exec credential plugin '{}'", plugin.command);
  // An empty token string counts as no token, so the certificate branch is tried instead.
  if (token.is_string() && !token.get_ref<const std::string&>().empty()) {
    config.bearer_token = SecretString(token.get<std::string>());
    // A bearer token and Basic credentials are never kept together.
    config.basic_auth.reset();
  } else if (certificate.is_string() && key.is_string()) {
    config.client_certificate = PemMaterial{certificate.get<std::string>(), origin};
    config.client_key = SecretPemMaterial{SecretString(key.get<std::string>()), origin};
  } else {
    return failure("returned no token and no client certificate");
  }
  config.exec.reset();
  return config;
}

}  // namespace tessaly::kube
