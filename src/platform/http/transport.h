#pragma once
// The seam under the HTTP client: CurlTransport does real exchanges; FakeTransport records
// requests and replays canned responses so that callers can be tested without a server.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/http/request.h"
#include "support/result.h"

namespace tessaly::http {

// True for a failure that came after the final response's headers had arrived ("Failed to read
// the response body from …"), false for one before any response (connecting, sending, waiting).
bool is_body_read_error(const Error& error);

enum class BatchStep { Continue, Stop };

// Receives the outcome of the request at `index` of a batch, as perform() would give it.
using BatchCallback = std::function<BatchStep(std::size_t index, Result<Response> outcome)>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Performs one exchange. Errors name the URL and the cause: "Request to '{url}' failed: {cause}"
  // (the cause "cancelled" after a stop request, "response body exceeds the limit of {n} bytes"
  // for the cap), or "Failed to read the response body from '{url}': {cause}" once a response
  // has begun to arrive.
  virtual Result<Response> perform(const Request& request, const Receiver& receiver,
                                   std::stop_token stop) = 0;
  // Performs `requests` (bodies collected, no sink) and hands each outcome to `on_each` as it
  // finishes, in the order they finish. `on_each` answering Stop, or a stop request, ends the
  // batch at once: unfinished requests are abandoned and never reported. Nothing is left in
  // flight when this returns. Error: "cancelled" after a stop request; a failure of the
  // transport itself. This default runs the requests one after another.
  virtual Result<void> perform_batch(std::span<const Request> requests,
                                     const BatchCallback& on_each, std::stop_token stop);
};

// Whether a transport keeps connections open for later calls.
enum class ConnectionReuse { Off, Keep };

// libcurl with OpenSSL: TLS per Options (by default verified against the system store), the
// proxy per Options (by default from the environment: http_proxy, https_proxy, no_proxy),
// redirects within Options. A batch runs on one multi handle, at most 8 connections to a host,
// multiplexed over HTTP/2 where the server offers it. Thread-safe.
// With ConnectionReuse::Off every call opens its own connections and closes them on return.
// With Keep, connections (and the DNS and TLS session caches) stay open for later calls of this
// instance: each call takes an idle connection cache for itself, so no two threads use one, and
// gives it back when it returns; they are closed when the transport is destroyed.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(ConnectionReuse reuse = ConnectionReuse::Off);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> perform(const Request& request, const Receiver& receiver,
                           std::stop_token stop) override;
  Result<void> perform_batch(std::span<const Request> requests, const BatchCallback& on_each,
                             std::stop_token stop) override;

 private:
  class Pool;
  std::unique_ptr<Pool> m_pool;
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
