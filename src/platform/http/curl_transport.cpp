#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/http/transport.h"

namespace tessaly::http {
namespace {

constexpr std::string_view k_body_read_failure = "Failed to read the response body from '";

Result<void> global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) {
    return Error(curl_easy_strerror(code)).context("Failed to initialise libcurl");
  }
  return ok();
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct MultiWaker {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};

// What the callbacks share with perform().
struct Exchange {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  const Receiver* receiver = nullptr;
  std::stop_token stop;
  Response response;
  std::uint64_t received = 0;
  bool started = false;  // the first body byte of the final response arrived
  bool began = false;    // the final response's header block has ended
  bool skipped = false;  // a non-2xx response to a sink: ended before its body
  bool over_cap = false;
  std::optional<Error> sink_error;
};

std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    return static_cast<std::uint64_t>(length);
  }
  return std::nullopt;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  const std::size_t cap = exchange.request->options.max_body_bytes;
  const std::optional<std::uint64_t> total = announced_length(exchange.handle);
  if (!exchange.started) {
    exchange.started = true;
    long status = 0;
    curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = status;
    if (exchange.receiver->sink && !exchange.response.ok()) {
      exchange.skipped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (total && *total > cap && !exchange.request->options.truncate_body) {
      exchange.over_cap = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (exchange.received + bytes > cap) {
    exchange.over_cap = true;
    if (exchange.request->options.truncate_body && !exchange.receiver->sink) {
      exchange.response.body.append(data, cap - exchange.received);
      exchange.received = cap;
    }
    return CURL_WRITEFUNC_ERROR;
  }
  exchange.received += bytes;
  if (exchange.receiver->sink) {
    if (auto delivered = exchange.receiver->sink(std::string_view(data, bytes)); !delivered) {
      exchange.sink_error = std::move(delivered).error();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    exchange.response.body.append(data, bytes);
  }
  if (exchange.receiver->progress) {
    exchange.receiver->progress(Progress{exchange.received, total});
  }
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/")) {
    // A new response starts (after a redirect or a 100 Continue): keep only the last one's.
    exchange.response.headers.clear();
    return bytes;
  }
  if (line.empty()) {
    // The end of a header block: the response has begun unless an interim (1xx) or a redirect
    // that is going to be followed comes first.
    long status = 0;
    curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool followed =
        exchange.request->options.follow_redirects && status >= 300 && status <= 399;
    exchange.began = exchange.began || (status >= 200 && !followed);
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    exchange.response.headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(value)});
  }
  return bytes;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

// Runs the transfer on a multi handle whose wait a stop request wakes at once: libcurl's own
// loop looks at the stop token only through the progress callback, about once a second while
// a peer is silent. A stop gives CURLE_ABORTED_BY_CALLBACK, as the callback would; a failure of
// the multi interface itself gives CURLE_FAILED_INIT with its text in `error_text`.
CURLcode perform_until_stopped(CURL* curl, const std::stop_token& stop,
                               char (&error_text)[CURL_ERROR_SIZE]) {
  const auto failed = [&](CURLMcode code) {
    std::snprintf(error_text, CURL_ERROR_SIZE, "%s", curl_multi_strerror(code));
    return CURLE_FAILED_INIT;
  };
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return failed(CURLM_OUT_OF_MEMORY);
  if (const CURLMcode added = curl_multi_add_handle(multi.get(), curl); added != CURLM_OK) {
    return failed(added);
  }
  CURLcode result = CURLE_OK;
  {
    std::stop_callback<MultiWaker> wake(stop, MultiWaker{multi.get()});
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi.get(), &running);
      if (code == CURLM_OK && running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
      if (code == CURLM_OK && stop.stop_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (code == CURLM_OK) code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
      if (code != CURLM_OK) {
        result = failed(code);
        break;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), curl);
  return result;
}

}  // namespace

bool is_body_read_error(const Error& error) {
  return error.message().starts_with(k_body_read_failure);
}

Result<Response> CurlTransport::perform(const Request& request, const Receiver& receiver,
                                        std::stop_token stop) {
  TRY(global_init());
  const auto failed = [&](std::string cause) {
    return Error(std::move(cause)).context(fmt::format("Request to '{}' failed", request.url));
  };
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    return failed("cannot create a libcurl handle");
  }
  CURL* curl = handle.get();
  Exchange exchange;
  exchange.handle = curl;
  exchange.request = &request;
  exchange.receiver = &receiver;
  exchange.stop = std::move(stop);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& header : request.headers) {
    const std::string line = header.name + ": " + header.value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) {
      return failed("out of memory");
    }
    // The list grew in place; `appended` is its head and takes over ownership.
    static_cast<void>(headers.release());
    headers.reset(appended);
  }

  const Options& options = request.options;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // No signals: this runs on worker threads, and libcurl must not touch process-wide handlers.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  }
  if (options.low_speed) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(options.low_speed->bytes_per_second));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.low_speed->period.count()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  if (headers) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  }
  if (request.method == Method::Post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = perform_until_stopped(curl, exchange.stop, error_text);
  const bool truncated = exchange.over_cap && options.truncate_body && !receiver.sink;
  if (exchange.over_cap && !truncated) {
    return failed(
        fmt::format("response body exceeds the limit of {} bytes", options.max_body_bytes));
  }
  if (exchange.sink_error) {
    return std::move(*exchange.sink_error)
        .context(fmt::format("Request to '{}' failed", request.url));
  }
  if (code != CURLE_OK && !exchange.skipped && !truncated) {
    if (code == CURLE_ABORTED_BY_CALLBACK && exchange.stop.stop_requested()) {
      return failed("cancelled");
    }
    std::string cause = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    if (exchange.started || exchange.began) {
      // The response came, its body did not (cut short, too slow, timed out).
      return Error(std::move(cause))
          .context(fmt::format("{}{}'", k_body_read_failure, request.url));
    }
    return failed(std::move(cause));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  exchange.response.truncated = truncated;
  const char* effective_url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK &&
      effective_url != nullptr) {
    exchange.response.effective_url = effective_url;
  }
  return std::move(exchange.response);
}

}  // namespace tessaly::http
