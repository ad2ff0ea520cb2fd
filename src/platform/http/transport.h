#pragma once
// The seam under the HTTP client: CurlTransport does real exchanges; FakeTransport records
// requests and replays canned responses so that callers can be tested without a server.

#include <deque>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/http/request.h"
#include "support/result.h"

namespace tessaly::http {

// True for a failure that came after the final response's headers had arrived ("Failed to read
// the response body from …"), false for one before any response (connecting, sending, waiting).
bool is_body_read_error(const Error& error);

class Transport {
 public:
  virtual ~Transport() = default;
  // Performs one exchange. Errors name the URL and the cause: "Request to '{url}' failed: {cause}"
  // (the cause "cancelled" after a stop request, "response body exceeds the limit of {n} bytes"
  // for the cap), or "Failed to read the response body from '{url}': {cause}" once a response
  // has begun to arrive.
  virtual Result<Response> perform(const Request& request, const Receiver& receiver,
                                   std::stop_token stop) = 0;
};

// libcurl with OpenSSL: TLS verified against the system store, proxies from the environment
// (http_proxy, https_proxy, no_proxy), redirects within Options, no connection reuse between
// calls. Stateless and thread-safe.
class CurlTransport final : public Transport {
 public:
  Result<Response> perform(const Request& request, const Receiver& receiver,
                           std::stop_token stop) override;
};

// Answers each request with the next queued result. A queued Response is delivered as a real
// transport would: to the sink (2xx only, with progress) or into Response::body.
class FakeTransport final : public Transport {
 public:
  Result<Response> perform(const Request& request, const Receiver& receiver,
                           std::stop_token stop) override;

  void push(Result<Response> result);
  std::vector<Request> requests() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<Result<Response>> m_results;
  std::vector<Request> m_requests;
};

}  // namespace tessaly::http
