/*
 * Builds one immutable Settings from a kube client configuration and serves every request through
 * it. The configuration's exec plugin runs first, then the URLs, TLS material and header values
 * are checked. Each request URL is Settings::url (origin, base path, API path), and each request
 * carries the stored headers. Every reply goes through object_reply, which turns a transport
 * failure, a non-2xx status or a body that is not a JSON object into a one-line error. Access
 * reviews are posted as one batch, and each reply is reduced to allowed or denied before the
 * caller's callback sees it.
 */
#include "platform/kube/kube_client.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/url.h"
#include "platform/kube/excerpt.h"
#include "platform/kube/exec_plugin.h"
#include "platform/kube/tls_material.h"
#include "support/secret.h"
#include "support/text.h"

namespace tessaly::kube {
namespace {

// 8 << 20 is 8 MiB. It becomes http::Options::max_body_bytes, so the transport fails any larger
// reply.
constexpr std::size_t k_max_reply_bytes = std::size_t{8} << 20;
// Limits how much of a reply body, or of a Status `reason`, is quoted in an error.
constexpr std::size_t k_max_quoted_body = 512;
constexpr std::string_view k_access_reviews_path =
    "/apis/authorization.k8s.io/v1/selfsubjectaccessreviews";

// Counts bytes 0x00–0x1F and 0x7F (DEL). Bytes from 0x80 up pass, so UTF-8 text is accepted. CR
// and LF are in the range, so a checked value cannot split a header line.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// `what` names the setting and the error never includes `value`, so a refused token is not echoed.
Result<void> refuse_control_characters(std::string_view value, std::string_view what) {
  if (has_control_character(value)) {
    return Error::format("The {} contains a control character", what);
  }
  return ok();
}

// Whether a Status `reason` says no more than the status line: "NotFound" for 404 Not Found.
bool restates_phrase(std::string_view reason, long status) {
  // For 404, reason_phrase gives "Not Found" and the spaces are erased to "NotFound", which equals
  // the reason. For 422, "UnprocessableEntity" differs from "Invalid", so the reason is shown.
  std::string phrase(http::reason_phrase(status));
  std::erase(phrase, ' ');
  return reason == phrase;
}

// "{METHOD} {path}: {code} {phrase} ({Status reason}): {message}" for a non-2xx reply.
Error status_error(http::Method method, std::string_view path, const http::Response& response) {
  std::string message;
  std::string reason;
  // With exceptions off, invalid JSON parses to a discarded value that is not an object. Such a
  // body falls through to the excerpt branch and is not an error.
  const auto status = nlohmann::json::parse(response.body, nullptr, false);
  if (status.is_object() && status.contains("message") && status["message"].is_string()) {
    message = status["message"].get<std::string>();
  } else {
    // Unlike json_object, a non-2xx body is quoted here, cut to k_max_quoted_body characters.
    message = detail::excerpt(response.body, k_max_quoted_body);
  }
  if (status.is_object() && status.contains("reason") && status["reason"].is_string()) {
    reason = status["reason"].get<std::string>();
  }
  std::string text =
      fmt::format("{} {}: {}", http::method_name(method), path, response.status_text());
  // An empty reason, or one equal to the phrase without spaces, adds nothing.
  if (!reason.empty() && !restates_phrase(reason, response.status)) {
    text += fmt::format(" ({})", detail::excerpt(reason, k_max_quoted_body));
  }
  // With an empty message, for example from an empty body, the text ends after the status or
  // reason.
  if (!message.empty()) text += ": " + message;
  return Error(std::move(text));
}

Error invalid_response(http::Method method, std::string_view path, std::string_view why) {
  return Error::format("{} {}: invalid response: {}", http::method_name(method), path, why);
}

// The reply's body as a JSON object; never quotes the body, which may hold secrets.
Result<nlohmann::json> json_object(http::Method method, std::string_view path,
                                   const http::Response& response) {
  auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  // A parse failure yields a discarded value, so it gets the same "not a JSON object" error as
  // valid JSON of another type.
  if (!parsed.is_object()) return invalid_response(method, path, "not a JSON object");
  return parsed;
}

// A 2xx reply's JSON object, or the error of the exchange or the status.
Result<nlohmann::json> object_reply(http::Method method, std::string_view path,
                                    std::string_view url, Result<http::Response> response) {
  // A failed exchange names the full URL, query included, and keeps only the root cause so the
  // error is one message. Status and parse errors name the path.
  if (!response) {
    return Error::format("{} {}: {}", http::method_name(method), url,
                         response.error().root_cause());
  }
  if (!response->ok()) return status_error(method, path, *response);
  return json_object(method, path, *response);
}

// A request error passes through unchanged. A missing or non-object `status`, or an `allowed` that
// is missing or not a boolean, counts as denied rather than as an error.
Result<bool> review_allowed(Result<nlohmann::json> review) {
  TRY_ASSIGN(const nlohmann::json object, std::move(review));
  const auto status = object.find("status");
  if (status == object.end() || !status->is_object()) return false;
  const auto allowed = status->find("allowed");
  return allowed != status->end() && allowed->is_boolean() && allowed->get<bool>();
}

// An empty group goes out as "" and names the core group.
std::string review_body(const AccessReview& review) {
  // nlohmann writes keys in sorted order, which is the order of the published examples.
  return nlohmann::json{
      {"apiVersion", "authorization.k8s.io/v1"},
      {"kind", "SelfSubjectAccessReview"},
      {"metadata", nlohmann::json::object()},
      {"spec",
       {{"resourceAttributes",
         {{"group", review.group}, {"resource", review.resource}, {"verb", review.verb}}}}}}
      .dump();
}

}  // namespace

// Shared as shared_ptr<const Settings> by every KubeClient copy, so a copy costs no new connection
// pool. `transport` is declared before `client`, so it is already constructed when the constructor
// hands it to `client`; reordering the fields would break this.
struct KubeClient::Settings {
  explicit Settings(http::Options options) : client(std::move(options), transport) {}
  // The header values include the Authorization credentials, so they are wiped when the last
  // client copy releases the settings.
  ~Settings() {
    for (http::Header& header : headers) secure_wipe(header.value);
  }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  std::string url(std::string_view path) const {
    return fmt::format("{}{}{}", origin, base_path, path);
  }

  std::string origin;     // "https://host:port"
  std::string base_path;  // the server URL's path without its final "/"
  std::vector<http::Header> headers;
  std::string namespace_name;
  http::CurlTransport transport{http::ConnectionReuse::Keep};
  http::Client client;
};

Result<KubeClient> KubeClient::create(const KubeClientConfig& configured,
                                      KubeClientOptions options) {
  // Runs before any check, so a token or certificate returned by the plugin goes through the same
  // checks as configured ones.
  TRY_ASSIGN(const KubeClientConfig config, with_exec_credentials(configured));
  auto server = http::parse_url(config.server);
  if (!server) {
    return Error::format("Invalid server URL '{}': {}", config.server, server.error().message());
  }
  http::Options http_options{
      .connect_timeout = options.connect_timeout,
      .low_speed = http::LowSpeedLimit{.bytes_per_second = 1, .period = options.stall_timeout},
      .max_body_bytes = k_max_reply_bytes,
      .protocols = "http,https",
      .follow_redirects = false,
  };
  std::vector<http::Header> headers{
      {"Accept", "application/json"}, {"User-Agent", options.user_agent}, {"Expect", ""}};
  // The port is always written, even when the URL left it implicit.
  std::string origin = fmt::format("{}://{}:{}", server->scheme, server->host, server->port);
  if (config.tls_server_name && !config.tls_server_name->empty()) {
    // TLS checks (and SNI names) the other name; the connection still goes to the server's
    // address, and the Host header keeps naming it.
    const std::string& name = *config.tls_server_name;
    // The name enters the URL and the connect_to entry, so control characters are refused first.
    TRY(refuse_control_characters(name, "TLS server name"));
    origin = fmt::format("{}://{}:{}", server->scheme, name, server->port);
    http_options.connect_to.push_back(
        fmt::format("{}:{}:{}:{}", name, server->port, server->host, server->port));
    headers.push_back({"Host", fmt::format("{}:{}", server->host, server->port)});
  }
  if (config.proxy_url) {
    // The proxy URL is only validated here; the configured text itself is what gets passed on.
    if (auto proxy = http::parse_url(*config.proxy_url, http::UrlSchemes::Proxy); !proxy) {
      return Error::format("Invalid proxy URL: {}", proxy.error().message());
    }
  }
  // Always set: otherwise libcurl would pick a proxy from the environment by its own rules.
  http_options.proxy = config.proxy_url.value_or("");

  auto tls = std::make_shared<http::TlsSettings>();
  // Verification is off only when the configuration asks to skip it.
  tls->verify = !config.insecure_skip_tls_verify;
  if (config.certificate_authority) {
    TRY(detail::check_ca_certificates(*config.certificate_authority));
    tls->ca_pem = config.certificate_authority->pem;
  }
  // A certificate and a key must come together; either one alone is an error naming where it came
  // from.
  if (config.client_certificate && !config.client_key) {
    return Error::format("The client certificate from {} has no client key",
                         config.client_certificate->origin);
  }
  if (config.client_key && !config.client_certificate) {
    return Error::format("The client key from {} has no client certificate",
                         config.client_key->origin);
  }
  if (config.client_certificate) {
    // Checks that the key matches the certificate before either PEM is used.
    TRY(detail::check_client_pair(*config.client_certificate, *config.client_key));
    tls->client_cert_pem = config.client_certificate->pem;
    tls->client_key_pem = config.client_key->pem;
  }
  http_options.tls = std::move(tls);

  // A bearer token wins over Basic credentials, so at most one Authorization header is sent.
  if (config.bearer_token) {
    TRY(refuse_control_characters(config.bearer_token->reveal(), "bearer token"));
    headers.push_back({"Authorization", fmt::format("Bearer {}", config.bearer_token->reveal())});
  } else if (config.basic_auth) {
    // The plain "user:password" is wiped once encoded. The encoded header value is wiped later by
    // ~Settings.
    std::string pair =
        fmt::format("{}:{}", config.basic_auth->username, config.basic_auth->password.reveal());
    headers.push_back({"Authorization", "Basic " + base64_encode(pair)});
    secure_wipe(pair);
  }
  if (config.impersonate_user) {
    TRY(refuse_control_characters(*config.impersonate_user, "impersonated user"));
    headers.push_back({"Impersonate-User", *config.impersonate_user});
  }
  // One Impersonate-Group header per group, in configured order.
  for (const std::string& group : config.impersonate_groups) {
    TRY(refuse_control_characters(group, "impersonated group"));
    headers.push_back({"Impersonate-Group", group});
  }

  auto settings = std::make_shared<Settings>(std::move(http_options));
  settings->origin = std::move(origin);
  settings->base_path = server->path;
  // Trailing slashes are stripped so Settings::url never doubles one: "/k8s//" becomes "/k8s", and
  // "/" becomes "".
  while (!settings->base_path.empty() && settings->base_path.back() == '/') {
    settings->base_path.pop_back();
  }
  settings->headers = std::move(headers);
  settings->namespace_name = config.namespace_name;
  return KubeClient(std::move(settings));
}

const std::string& KubeClient::namespace_name() const { return m_settings->namespace_name; }

Result<ServerVersion> KubeClient::get_version(std::stop_token stop) const {
  constexpr std::string_view k_path = "/version";
  const std::string url = m_settings->url(k_path);
  TRY_ASSIGN(const nlohmann::json document,
             object_reply(http::Method::Get, k_path, url,
                          m_settings->client.get(url, m_settings->headers, std::move(stop))));
  ServerVersion version;
  // Example: {"major":"1","minor":"29+"} gives "1" and "29+". A missing key leaves "", and a
  // number is an invalid response.
  for (auto [key, field] : {std::pair{"major", &version.major}, {"minor", &version.minor}}) {
    const auto found = document.find(key);
    if (found == document.end()) continue;
    if (!found->is_string()) {
      return invalid_response(http::Method::Get, k_path, fmt::format("`{}` is not a string", key));
    }
    *field = found->get<std::string>();
  }
  return version;
}

Result<void> KubeClient::submit_access_reviews(std::span<const AccessReview> batch,
                                               const AccessReviewCallback& on_each,
                                               std::stop_token stop) const {
  const std::string url = m_settings->url(k_access_reviews_path);
  std::vector<http::Request> requests;
  requests.reserve(batch.size());
  // Each request gets its own copy of the shared headers, plus Content-Type.
  for (const AccessReview& review : batch) {
    http::Request request{.method = http::Method::Post,
                          .url = url,
                          .headers = m_settings->headers,
                          .body = review_body(review)};
    request.headers.push_back({"Content-Type", "application/json"});
    requests.push_back(std::move(request));
  }
  // The callback returns on_each's BatchStep, so a Stop from the caller reaches perform_batch.
  const auto done = m_settings->client.perform_batch(
      std::move(requests),
      [&](std::size_t index, Result<http::Response> response) {
        return on_each(index, review_allowed(object_reply(http::Method::Post, k_access_reviews_path,
                                                          url, std::move(response))));
      },
      std::move(stop));
  // Only a failure of the batch itself ends up here; per-request errors were already handed to
  // on_each.
  if (!done) return Error::format("POST {}: {}", url, done.error().root_cause());
  return ok();
}

Result<nlohmann::json> KubeClient::server_side_apply(std::string_view path,
                                                     std::string_view field_manager,
                                                     std::string body, std::stop_token stop) const {
  // Example: "/api/v1/namespaces/x/configmaps/y" passes, while "api/v1" or "/api/v1/" fails. The
  // body is wiped on each early return because it is never sent.
  if (!path.starts_with('/') || path.ends_with('/')) {
    secure_wipe(body);
    return Error::format("Invalid API path '{}'", path);
  }
  if (field_manager.empty()) {
    secure_wipe(body);
    return Error::format("Empty field manager for {}", path);
  }
  // `force=true` makes the server take over fields another manager owns instead of answering 409
  // Conflict. The manager name is percent-encoded into the query.
  const std::string url =
      m_settings->url(path) + "?force=true&fieldManager=" + http::percent_encode(field_manager);
  return object_reply(http::Method::Patch, path, url,
                      m_settings->client.send(http::Method::Patch, url, std::move(body),
                                              "application/apply-patch+yaml", m_settings->headers,
                                              std::move(stop)));
}

Result<std::string> object_path(std::string_view api,
                                std::optional<std::string_view> namespace_name,
                                std::string_view resource, std::string_view name) {
  // An absent namespace means a cluster-scoped object; a present but empty one is an error.
  if (namespace_name && namespace_name->empty()) {
    return Error::format("Empty namespace for {}", resource);
  }
  if (name.empty()) return Error::format("Empty name for {}", resource);
  std::string path(api);
  if (namespace_name) path += "/namespaces/" + http::percent_encode(*namespace_name);
  // Example: "/api/v1", "kube-system", "configmaps", "cfg" give
  // "/api/v1/namespaces/kube-system/configmaps/cfg".
  return fmt::format("{}/{}/{}", path, resource, http::percent_encode(name));
}

}  // namespace tessaly::kube
