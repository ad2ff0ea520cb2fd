#include "platform/http/curl_transfer.h"

#include <cstdio>
#include <string>

#include "platform/http/transport.h"

namespace tessaly::http::detail {

namespace {
constexpr std::string_view k_body_read_failure = "Failed to read the response body from '";
}  // namespace

// What the callbacks share with finish().
struct CurlTransfer::State {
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

namespace {

using State = CurlTransfer::State;

std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    return static_cast<std::uint64_t>(length);
  }
  return std::nullopt;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<State*>(user);
  const size_t bytes = size * count;
  const std::size_t cap = state.request->options.max_body_bytes;
  const std::optional<std::uint64_t> total = announced_length(state.handle);
  if (!state.started) {
    state.started = true;
    long status = 0;
    curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
    state.response.status = status;
    if (state.receiver->sink && !state.response.ok()) {
      state.skipped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (total && *total > cap && !state.request->options.truncate_body) {
      state.over_cap = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (state.received + bytes > cap) {
    state.over_cap = true;
    if (state.request->options.truncate_body && !state.receiver->sink) {
      state.response.body.append(data, cap - state.received);
      state.received = cap;
    }
    return CURL_WRITEFUNC_ERROR;
  }
  state.received += bytes;
  if (state.receiver->sink) {
    if (auto delivered = state.receiver->sink(std::string_view(data, bytes)); !delivered) {
      state.sink_error = std::move(delivered).error();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    state.response.body.append(data, bytes);
  }
  if (state.receiver->progress) {
    state.receiver->progress(Progress{state.received, total});
  }
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<State*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/")) {
    // A new response starts (after a redirect or a 100 Continue): keep only the last one's.
    state.response.headers.clear();
    return bytes;
  }
  if (line.empty()) {
    // The end of a header block: the response has begun unless an interim (1xx) or a redirect
    // that is going to be followed comes first.
    long status = 0;
    curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool followed = state.request->options.follow_redirects && status >= 300 && status <= 399;
    state.began = state.began || (status >= 200 && !followed);
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    state.response.headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(value)});
  }
  return bytes;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<State*>(user)->stop.stop_requested() ? 1 : 0;
}

// Appends `line` to `list`; false when out of memory (the list is unchanged then).
bool append(curl_slist*& list, const std::string& line) {
  curl_slist* appended = curl_slist_append(list, line.c_str());
  if (appended == nullptr) return false;
  list = appended;
  return true;
}

// A PEM text handed to libcurl without a copy: the request outlives the handle.
void set_blob(CURL* curl, CURLoption option, std::string_view pem) {
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(curl, option, &blob);
}

}  // namespace

CurlTransfer::CurlTransfer(const Request& request, const Receiver& receiver, std::stop_token stop)
    : m_state(std::make_unique<State>()) {
  m_state->request = &request;
  m_state->receiver = &receiver;
  m_state->stop = std::move(stop);
}

CurlTransfer::~CurlTransfer() {
  if (m_handle != nullptr) curl_easy_cleanup(m_handle);
  curl_slist_free_all(m_headers);
  curl_slist_free_all(m_connect_to);
}

Result<std::unique_ptr<CurlTransfer>> CurlTransfer::create(const Request& request,
                                                           const Receiver& receiver,
                                                           std::stop_token stop) {
  std::unique_ptr<CurlTransfer> transfer(new CurlTransfer(request, receiver, std::move(stop)));
  TRY(transfer->configure(), "Request to '{}' failed", request.url);
  return transfer;
}

Result<void> CurlTransfer::configure() {
  const Request& request = *m_state->request;
  m_handle = curl_easy_init();
  if (m_handle == nullptr) return Error("cannot create a libcurl handle");
  m_state->handle = m_handle;
  for (const auto& header : request.headers) {
    if (!append(m_headers, header.name + ": " + header.value)) return Error("out of memory");
  }
  const Options& options = request.options;
  for (const auto& entry : options.connect_to) {
    if (!append(m_connect_to, entry)) return Error("out of memory");
  }
  CURL* curl = m_handle;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_error_text);
  // No signals: this runs on worker threads, and libcurl must not touch process-wide handlers.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Without it a time limit that fires during name resolution still waits for the resolver
  // thread (getaddrinfo) to return, which a silent DNS server stretches to many seconds.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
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
  if (const auto& tls = options.tls) {
    if (!tls->verify) {
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (tls->ca_pem) {
      set_blob(curl, CURLOPT_CAINFO_BLOB, *tls->ca_pem);
      // Debian's libcurl also searches its CA directory: off, or the system roots stay trusted.
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (tls->client_cert_pem) set_blob(curl, CURLOPT_SSLCERT_BLOB, *tls->client_cert_pem);
    if (!tls->client_key_pem.empty()) {
      set_blob(curl, CURLOPT_SSLKEY_BLOB, tls->client_key_pem.reveal());
    }
  }
  if (options.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy->c_str());
    // libcurl would still honour no_proxy from the environment for an explicit proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  }
  if (m_connect_to != nullptr) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, m_connect_to);
  // Over TLS, wait for the connection being set up to tell (ALPN) whether it multiplexes
  // instead of opening one more. Plain HTTP never learns that in advance: waiting would queue
  // every request behind the first.
  if (request.url.starts_with("https:")) curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, m_state.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, m_state.get());
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, m_state.get());
  if (m_headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers);
  if (request.method != Method::Get && request.method != Method::Post) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
  }
  if (request.method == Method::Post || request.method == Method::Put ||
      request.method == Method::Patch || !request.body.empty()) {
    if (request.method == Method::Post) curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  return ok();
}

void CurlTransfer::set_failure(std::string_view text) {
  std::snprintf(m_error_text, CURL_ERROR_SIZE, "%.*s", static_cast<int>(text.size()), text.data());
}

Result<Response> CurlTransfer::finish(CURLcode code) {
  State& state = *m_state;
  const Request& request = *state.request;
  const Options& options = request.options;
  const auto failed = [&](std::string cause) {
    return Error(std::move(cause)).context(fmt::format("Request to '{}' failed", request.url));
  };
  const bool truncated = state.over_cap && options.truncate_body && !state.receiver->sink;
  if (state.over_cap && !truncated) {
    return failed(
        fmt::format("response body exceeds the limit of {} bytes", options.max_body_bytes));
  }
  if (state.sink_error) {
    return std::move(*state.sink_error).context(fmt::format("Request to '{}' failed", request.url));
  }
  if (code != CURLE_OK && !state.skipped && !truncated) {
    if (code == CURLE_ABORTED_BY_CALLBACK && state.stop.stop_requested()) {
      return failed("cancelled");
    }
    std::string cause =
        m_error_text[0] != '\0' ? std::string(m_error_text) : curl_easy_strerror(code);
    if (state.started || state.began) {
      // The response came, its body did not (cut short, too slow, timed out).
      return Error(std::move(cause))
          .context(fmt::format("{}{}'", k_body_read_failure, request.url));
    }
    return failed(std::move(cause));
  }
  curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &state.response.status);
  state.response.truncated = truncated;
  const char* effective_url = nullptr;
  if (curl_easy_getinfo(m_handle, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK &&
      effective_url != nullptr) {
    state.response.effective_url = effective_url;
  }
  return std::move(state.response);
}

}  // namespace tessaly::http::detail

namespace tessaly::http {

bool is_body_read_error(const Error& error) {
  return error.message().starts_with(detail::k_body_read_failure);
}

}  // namespace tessaly::http
