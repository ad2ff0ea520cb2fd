/*
 * Fetches a file into memory under the limits of ToolInstallSettings. download_tool_file
 * configures an http::Client, collects the body through a sink that enforces the request's cap,
 * and draws a throttled ProgressLine on standard error when that is a terminal. A failure after
 * the response began, or a body over the cap, comes back as a DownloadResponse carrying a
 * body_error; a failure before any response is the Result's error.
 */
#include "commons/executors/tasks/dependency/download_client.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/http/client.h"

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
      // Carriage return plus the ANSI erase-line sequence removes the progress line so later
      // output starts on a clean line.
      std::fputs("\r\x1b[2K", stderr);
      std::fflush(stderr);
    }
  }
  void update(const http::Progress& progress) {
    Clock::time_point now = Clock::now();
    // Nothing is drawn before the first byte; after the first draw, updates closer than 100 ms
    // apart are skipped.
    if (progress.received == 0 || (m_drawn && now - m_last < std::chrono::milliseconds(100))) {
      return;
    }
    m_last = now;
    m_drawn = true;
    // An unannounced length becomes total 0, which format_progress shows as the received size
    // alone.
    std::fputs(format_progress(m_label, progress.received, progress.total.value_or(0)).c_str(),
               stderr);
    std::fflush(stderr);
  }

 private:
  std::string m_label;
  Clock::time_point m_last{};
  bool m_drawn = false;
};

}  // namespace

Result<DownloadResponse> download_tool_file(const ToolInstallSettings& settings,
                                            const DownloadRequest& request, std::stop_token stop) {
  http::Options options;
  options.connect_timeout = settings.connect_timeout;
  options.total_timeout = settings.download_timeout;
  options.low_speed = http::LowSpeedLimit{static_cast<std::size_t>(settings.low_speed_bytes),
                                          settings.low_speed_time};
  // The sink below enforces the cap with its own message.
  options.max_body_bytes = std::numeric_limits<std::size_t>::max();
  options.protocols = settings.protocols;
  http::Client client(options);

  std::unique_ptr<ProgressLine> line;
  // The progress line needs both a label and a terminal on standard error.
  if (!request.progress_label.empty() && ::isatty(STDERR_FILENO) == 1) {
    line = std::make_unique<ProgressLine>(request.progress_label);
  }
  std::string body;
  bool reserved = false;
  http::ProgressCallback progress = [&](const http::Progress& p) {
    // The body is reserved once, only when the announced length fits the cap; a larger
    // announcement is left for the sink to reject.
    if (!reserved && p.total && *p.total <= request.cap) {
      body.reserve(static_cast<std::size_t>(*p.total));  // one allocation for the announced size
      reserved = true;
    }
    if (line) {
      line->update(p);
    }
  };
  auto sink = [&](std::string_view chunk) -> Result<void> {
    // With a cap of 100 and 90 bytes held, a 20-byte chunk makes 110 and ends the transfer.
    if (body.size() + chunk.size() > request.cap) {
      return Error::format("body exceeds the size limit of {} bytes", request.cap);
    }
    body.append(chunk);
    return ok();
  };
  auto response = client.download(request.url, sink, progress, std::move(stop));
  // The line is erased before anything is returned, so callers print on a clean line.
  line.reset();
  if (!response) {
    const Error& error = response.error();
    // A partial body, a body read error or the cap message means a response arrived: status 200 is
    // reported with an empty body and the root cause as body_error.
    if (!body.empty() || http::is_body_read_error(error) ||
        error.chain().find("body exceeds the size limit") != std::string::npos) {
      return DownloadResponse{200, {}, Error(error.root_cause())};
    }
    return Error(error.root_cause());
  }
  return DownloadResponse{response->status, std::move(body), std::nullopt};
}

std::string status_text(long status) {
  return fmt::format("{} {}", status, http::reason_phrase(status));
}

}  // namespace tessaly
