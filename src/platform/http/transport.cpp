/*
 * Runs a batch one request at a time through perform(), reporting each outcome in request order
 * and ending early on a stop request or when the callback answers Stop.
 */
#include "platform/http/transport.h"

namespace tessaly::http {

Result<void> Transport::perform_batch(std::span<const Request> requests,
                                      const BatchCallback& on_each, std::stop_token stop) {
  const Receiver collect;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (stop.stop_requested()) return Error("cancelled");
    if (on_each(i, perform(requests[i], collect, stop)) == BatchStep::Stop) break;
  }
  return ok();
}

}  // namespace tessaly::http
