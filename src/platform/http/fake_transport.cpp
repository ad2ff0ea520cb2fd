/*
 * Stands in for the libcurl transport with scripted results: push() queues a Result per expected
 * call, and each perform() records the request, then takes the oldest queued result. It reshapes
 * that result the way the real transfer would for the request's options and receiver (effective
 * URL, truncation, sink delivery, body cap). requests() returns a copy of everything recorded so
 * far.
 */
#include "platform/http/transport.h"

namespace tessaly::http {

Result<Response> FakeTransport::perform(const Request& request, const Receiver& receiver,
                                        std::stop_token /*stop*/) {
  // This error is returned when nothing was queued; the request is still recorded.
  Result<Response> result =
      Error::format("FakeTransport has no response left for '{}'", request.url);
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    if (!m_results.empty()) {
      result = std::move(m_results.front());
      m_results.pop_front();
    }
  }
  // A scripted response without an effective URL reports the requested URL, as if nothing
  // redirected.
  if (result && result->effective_url.empty()) {
    result->effective_url = request.url;
  }
  // Truncation applies only without a sink. For example, a cap of 4 and a body of 10 bytes leaves
  // 4 bytes and sets truncated.
  if (result && !receiver.sink && request.options.truncate_body &&
      result->body.size() > request.options.max_body_bytes) {
    result->body.resize(request.options.max_body_bytes);
    result->truncated = true;
  }
  if (!result || !receiver.sink) {
    return result;
  }
  // With a sink, the body goes to the sink and never back in the Response. A non-2xx status or an
  // empty body returns status and headers only.
  Response response = std::move(*result);
  std::string body = std::move(response.body);
  response.body.clear();
  if (!response.ok() || body.empty()) {
    return response;
  }
  // This limit holds even with truncate_body, because truncation above skipped sinks.
  if (body.size() > request.options.max_body_bytes) {
    return Error(fmt::format("response body exceeds the limit of {} bytes",
                             request.options.max_body_bytes))
        .context(fmt::format("Request to '{}' failed", request.url));
  }
  TRY(receiver.sink(body), "Request to '{}' failed", request.url);
  if (receiver.progress) {
    // One progress call is made after the whole body, with received equal to total.
    receiver.progress(Progress{body.size(), body.size()});
  }
  return response;
}

void FakeTransport::push(Result<Response> result) {
  std::lock_guard lock(m_mutex);
  m_results.push_back(std::move(result));
}

std::vector<Request> FakeTransport::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

}  // namespace tessaly::http
