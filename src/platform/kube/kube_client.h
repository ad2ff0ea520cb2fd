#pragma once
// KubeClient: the few Kubernetes API requests the installer makes, over platform/http.
//
// A client is created from a KubeClientConfig; creation checks everything that can be checked
// without the server (the server and proxy URLs, the CA, certificate and key PEM, that key and
// certificate belong together, header values), so a bad setting fails here, naming the setting
// or file, and not on the first request. Copies share one immutable set of settings and one
// pool of connections, which later requests reuse; any thread may use any copy. Every request
// carries Accept: application/json, the User-Agent, the credentials and impersonation headers,
// is refused redirects, may take 30 s to connect and fails when it moves less than one byte per
// second for 295 s; replies over 8 MiB fail. Headers and bodies are never logged.
//
// Errors of a request are one message without a chain:
// - the server answered a non-2xx status: "{METHOD} {path}: {code} {phrase} ({reason}):
//   {message}", the message being the Status object's `message`, else the first 512 characters
//   of the body; the Status object's `reason` only when it is more than the phrase without its
//   spaces ("Invalid" for 422 Unprocessable Entity, not "NotFound" for 404 Not Found);
// - no answer (connection, TLS, time limits, the size cap, a stop request): "{METHOD} {url}:
//   {libcurl's reason}" ("cancelled" after a stop request);
// - an answer that does not read as expected: "{METHOD} {path}: invalid response: {why}".

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/transport.h"
#include "platform/kube/client_config.h"
#include "support/result.h"

namespace tessaly::kube {

struct KubeClientOptions {
  // "tessaly-installer-cli/<version>".
  std::string user_agent;
  std::chrono::seconds connect_timeout{30};
  // libcurl has no read or write time-out: a transfer slower than one byte per second for this
  // long fails instead.
  std::chrono::seconds stall_timeout{295};
};

// The server's /version document: `major` and `minor` as sent, "" when missing.
struct ServerVersion {
  std::string major;
  std::string minor;
};

// One SelfSubjectAccessReview question: may the caller `verb` the `resource` of API `group`
// ("" for the core group) in all namespaces.
struct AccessReview {
  std::string group;
  std::string resource;
  std::string verb;
};

using BatchStep = http::BatchStep;
// Receives the answer to the review at `index` of a batch: allowed (true) or not (false; also
// when the reply carries no status), or the request's error.
using AccessReviewCallback = std::function<BatchStep(std::size_t index, Result<bool> allowed)>;

class KubeClient {
 public:
  // Error (one message): "Invalid server URL '{server}': {why}", "Invalid proxy URL: {why}",
  // "Failed to load the CA certificates from {origin}: {why}", the same for "the client
  // certificate" and "the client key", "The client key from {origin} does not match the client
  // certificate from {origin}", "The {bearer token|impersonated user|impersonated group}
  // contains a control character", or those of with_exec_credentials (exec_plugin.h), which
  // runs the configuration's exec plugin first, if any.
  static Result<KubeClient> create(const KubeClientConfig& configured, KubeClientOptions options);

  // GET /version. A body that is no JSON object, or a `major` or `minor` that is not a string,
  // is an invalid response.
  Result<ServerVersion> get_version(std::stop_token stop = {}) const;

  // POSTs one SelfSubjectAccessReview per entry of `batch`, all at once, and hands each answer
  // to `on_each` as it arrives (completion order). `on_each` answering Stop, or a stop request,
  // abandons the rest at once; nothing is in flight when this returns. Error: "POST {url}:
  // cancelled" after a stop request, or a failure of the transport itself.
  Result<void> submit_access_reviews(std::span<const AccessReview> batch,
                                     const AccessReviewCallback& on_each,
                                     std::stop_token stop = {}) const;

  // Server-side apply: PATCH `path`?force=true&fieldManager=`field_manager` with `body` (JSON
  // text, sent as given) as application/apply-patch+yaml. The body is wiped once sent. Returns
  // the object the server answers with (2xx and a JSON object, else an error).
  Result<nlohmann::json> server_side_apply(std::string_view path, std::string_view field_manager,
                                           std::string body, std::stop_token stop = {}) const;

  // The configured namespace ("default" when the configuration names none).
  const std::string& namespace_name() const;

 private:
  struct Settings;
  explicit KubeClient(std::shared_ptr<const Settings> settings) : m_settings(std::move(settings)) {}

  std::shared_ptr<const Settings> m_settings;
};

// The API path of one named object: "{api}/{resource}/{name}", or with a namespace
// "{api}/namespaces/{namespace}/{resource}/{name}"; `api` is "/api/v1" or "/apis/{group}/{v}".
// The namespace and name are percent-encoded. Error: "Empty {namespace|name} for {resource}".
Result<std::string> object_path(std::string_view api,
                                std::optional<std::string_view> namespace_name,
                                std::string_view resource, std::string_view name);

}  // namespace tessaly::kube
