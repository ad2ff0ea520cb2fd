#pragma once
// One HTTP exchange as plain data: what to send, the limits it runs under, and what came back.
// A response with any status is data; errors are failures to exchange (connect, TLS, time-out,
// protocol, a body over the cap, cancellation).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.h"
#include "support/secret.h"

namespace tessaly::http {

enum class Method { Get, Post, Put, Patch, Delete };

// "GET", "POST", "PUT", "PATCH", "DELETE".
std::string_view method_name(Method method);

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// Aborts a transfer that stays below `bytes_per_second` for `period`.
struct LowSpeedLimit {
  std::size_t bytes_per_second = 1024;
  std::chrono::seconds period{60};
};

// How the server is trusted and how this side proves who it is. Requests share one instance.
struct TlsSettings {
  // Check the server's certificate chain and host name; false accepts any certificate.
  bool verify = true;
  // PEM certificates trusted instead of the system store; libcurl's CA directory is not
  // searched either, so nothing else is trusted.
  std::optional<std::string> ca_pem{};
  // A client certificate in PEM (its issuers may follow it) and its PEM private key.
  std::optional<std::string> client_cert_pem{};
  SecretString client_key_pem{};
};

struct Options {
  // Connection set-up, TLS handshake included.
  std::chrono::milliseconds connect_timeout{30'000};
  // The whole exchange, from connecting until the body is read; none: unbounded.
  std::optional<std::chrono::milliseconds> total_timeout{};
  std::optional<LowSpeedLimit> low_speed{};
  // Largest body read; more is an error naming this cap, unless `truncate_body` is set.
  std::size_t max_body_bytes = 64u << 20;
  // Keep the first `max_body_bytes` of a longer body, end the transfer there and mark the
  // response `truncated`, instead of failing.
  bool truncate_body = false;
  // Allowed schemes for the request and for redirects (libcurl's comma-separated list).
  std::string protocols = "https";
  bool follow_redirects = true;
  long max_redirects = 10;
  // None: the system store, verified.
  std::shared_ptr<const TlsSettings> tls{};
  // None: libcurl takes the proxy from the environment (http_proxy, https_proxy, no_proxy).
  // A value: that proxy URL, or no proxy at all for ""; the environment is not read then, its
  // no_proxy included.
  std::optional<std::string> proxy{};
  // Where to connect instead of the URL's host and port, as libcurl's CONNECT_TO entries
  // "host:port:connect-host:connect-port"; TLS still checks the name in the URL.
  std::vector<std::string> connect_to{};
};

struct Request {
  Method method = Method::Get;
  std::string url{};
  std::vector<Header> headers{};
  std::string body{};  // sent with Post, Put and Patch, and with Delete when not empty
  Options options{};
};

struct Response {
  long status = 0;
  std::string body{};
  // Headers of the final response (after redirects), in order.
  std::vector<Header> headers{};
  std::string effective_url{};
  // The body was cut at Options::max_body_bytes (only with Options::truncate_body).
  bool truncated = false;

  bool ok() const { return status >= 200 && status <= 299; }
  // "404 Not Found"; "599 <unknown status code>".
  std::string status_text() const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body as UTF-8 text, decoded from the charset its Content-Type names; malformed sequences
  // become U+FFFD. Without a charset, or with one this system does not know, the body is read
  // as UTF-8.
  std::string text() const;
  // The body parsed as JSON. Error: "Invalid JSON in response from '{url}'" with the parser's
  // text as cause.
  Result<nlohmann::json> json() const;
};

struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total{};  // the announced length, when there is one
};

// Receives a successful response's body chunk by chunk; an error aborts the transfer.
using BodySink = std::function<Result<void>(std::string_view chunk)>;
using ProgressCallback = std::function<void(const Progress&)>;

// How a body is received. Without a sink the body is collected into Response::body whatever the
// status. With a sink only a 2xx body is delivered; any other status ends the transfer before its
// first byte is taken, and the Response (status and headers, no body) is returned as data.
struct Receiver {
  BodySink sink{};
  ProgressCallback progress{};
};

// The classic reason phrase of an IANA-registered status code; "<unknown status code>" otherwise.
std::string_view reason_phrase(long status);

}  // namespace tessaly::http
