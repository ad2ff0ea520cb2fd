#include "commons/executors/tasks/dependency/download_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;

// Redraws the progress line at most ten times a second; erases it on every way out.
class ProgressLine {
 public:
  explicit ProgressLine(std::string label) : m_label(std::move(label)) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() {
    if (m_drawn) {
      std::fputs("\r\x1b[2K", stderr);
      std::fflush(stderr);
    }
  }
  void update(std::uint64_t received, std::uint64_t total) {
    Clock::time_point now = Clock::now();
    if (m_drawn && now - m_last < std::chrono::milliseconds(100)) {
      return;
    }
    m_last = now;
    m_drawn = true;
    std::fputs(format_progress(m_label, received, total).c_str(), stderr);
    std::fflush(stderr);
  }

 private:
  std::string m_label;
  Clock::time_point m_last{};
  bool m_drawn = false;
};

struct Transfer {
  CURL* curl = nullptr;
  std::uint64_t cap = 0;
  std::string body;
  bool refused_status = false;
  bool over_cap = false;
  std::unique_ptr<ProgressLine> progress;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) {
    // Nothing of an error response is stored.
    transfer->refused_status = true;
    return 0;
  }
  if (transfer->body.size() + bytes > transfer->cap) {
    transfer->over_cap = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->progress && now > 0) {
    transfer->progress->update(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  }
  return 0;
}

Result<DownloadResponse> download(const ToolInstallSettings& settings,
                                  const DownloadRequest& request) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    return Error("could not create an HTTP client");
  }
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.cap = request.cap;
  if (!request.progress_label.empty() && ::isatty(STDERR_FILENO) == 1) {
    transfer.progress = std::make_unique<ProgressLine>(request.progress_label);
  }
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, settings.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, settings.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.download_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (transfer.progress) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc = curl_easy_perform(c);
  transfer.progress.reset();
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);

  DownloadResponse response;
  response.status = status;
  if (rc == CURLE_OK || transfer.refused_status) {
    response.body = std::move(transfer.body);
    return response;
  }
  if (transfer.over_cap) {
    response.body_error = Error::format("body exceeds the size limit of {} bytes", request.cap);
    return response;
  }
  if (is_success(status)) {
    response.body_error = Error(text);
    return response;
  }
  return Error(text);
}

}  // namespace

Downloader curl_downloader(const ToolInstallSettings& settings) {
  return [settings](const DownloadRequest& request) { return download(settings, request); };
}

}  // namespace tessaly
