#pragma once
// Inside CurlTransport: one request on one libcurl easy handle. create() applies the request's
// method, body, headers and Options to a new handle; the transport runs the handle on a multi
// handle; finish() turns libcurl's result code into the Response or the transport's error text.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <stop_token>

#include "platform/http/request.h"
#include "support/result.h"

namespace tessaly::http::detail {

class CurlTransfer {
 public:
  // `request` and `receiver` must outlive the transfer (the handle points into them).
  static Result<std::unique_ptr<CurlTransfer>> create(const Request& request,
                                                      const Receiver& receiver,
                                                      std::stop_token stop);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() const { return m_handle; }
  // Where a failure outside libcurl's transfer (of the multi interface) leaves its text.
  void set_failure(std::string_view text);
  // The outcome once libcurl reported `code` for the handle; CURLE_ABORTED_BY_CALLBACK with a
  // stop request reads "cancelled".
  Result<Response> finish(CURLcode code);

  // Callback state; public for libcurl's C callbacks in the source file.
  struct State;

 private:
  CurlTransfer(const Request& request, const Receiver& receiver, std::stop_token stop);
  Result<void> configure();

  CURL* m_handle = nullptr;
  curl_slist* m_headers = nullptr;
  curl_slist* m_connect_to = nullptr;
  std::unique_ptr<State> m_state;
  char m_error_text[CURL_ERROR_SIZE] = {};
};

}  // namespace tessaly::http::detail
