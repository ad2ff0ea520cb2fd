#pragma once
// The HTTP client the project uses: GET, JSON POST, any method with a body sent as given,
// batches, downloads to a sink or a file, over a Transport (libcurl by default) with one set of
// Options.

#include <sys/types.h>

#include <filesystem>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/request.h"
#include "platform/http/transport.h"
#include "support/result.h"

namespace tessaly::http {

// The process-wide libcurl transport.
Transport& default_transport();

class Client {
 public:
  explicit Client(Options options = {}, Transport& transport = default_transport())
      : m_options(std::move(options)), m_transport(&transport) {}

  const Options& options() const { return m_options; }

  // GET; any status is data, the body is read within the cap.
  Result<Response> get(std::string_view url, std::vector<Header> headers = {},
                       std::stop_token stop = {}) const;
  // POST of `body` as "application/json"; any status is data.
  Result<Response> post_json(std::string_view url, const nlohmann::json& body,
                             std::vector<Header> headers = {}, std::stop_token stop = {}) const;
  // `method` with `body` sent byte for byte (a JSON text keeps the caller's key order) as
  // `content_type` (no Content-Type header when empty); any status is data. The body and the
  // header values are wiped once the exchange is over: they may carry secrets.
  Result<Response> send(Method method, std::string_view url, std::string body,
                        std::string_view content_type, std::vector<Header> headers = {},
                        std::stop_token stop = {}) const;
  // Transport::perform_batch with this client's Options in every request; bodies and header
  // values are wiped as with send().
  Result<void> perform_batch(std::vector<Request> requests, const BatchCallback& on_each,
                             std::stop_token stop = {}) const;
  // GET whose 2xx body goes to `sink`; any other status is returned without reading its body.
  Result<Response> download(std::string_view url, BodySink sink, ProgressCallback progress = {},
                            std::stop_token stop = {}) const;
  // As download(), into `target`: the body goes to a temporary file beside it that is renamed
  // over `target` with `mode` only when the whole body arrived with a 2xx status; otherwise
  // nothing is left behind and an existing `target` is untouched.
  Result<Response> download_to_file(std::string_view url, const std::filesystem::path& target,
                                    mode_t mode = 0600, ProgressCallback progress = {},
                                    std::stop_token stop = {}) const;

 private:
  Result<Response> perform(Request request, const Receiver& receiver, std::stop_token stop) const;

  Options m_options;
  Transport* m_transport;
};

}  // namespace tessaly::http
