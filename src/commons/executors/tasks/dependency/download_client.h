#pragma once
// Fetching a tool, its archive or its checksum file into memory through the project's HTTP
// client, with the limits of ToolInstallSettings.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "commons/executors/tasks/dependency/tool_install_settings.h"
#include "support/result.h"

namespace tessaly {

struct DownloadRequest {
  std::string url;
  std::uint64_t cap = 0;       // a longer body is a body error
  std::string progress_label;  // empty: no progress line
};

struct DownloadResponse {
  long status = 0;
  // Only read for a 2xx status; otherwise the transfer stops at the first byte of the body.
  std::string body;
  // Set when the response arrived but its body could not be read in full.
  std::optional<Error> body_error;
};

// GETs the request's URL under the settings' time-outs, speed limit and protocols, drawing the
// progress line on a terminal. Error: no response at all (name resolution, connection, TLS,
// redirects, protocols), or "cancelled" when `stop` ends the transfer before any of the body
// arrived; later, the stop is the response's body error.
Result<DownloadResponse> download_tool_file(const ToolInstallSettings& settings,
                                            const DownloadRequest& request, std::stop_token stop);

// "404 Not Found"; an unregistered code reads "<code> <unknown status code>".
std::string status_text(long status);

// One progress line: "\r\x1b[2K  {label}  12.3 MiB / 16.8 MiB (73%)", or the received size alone
// when the length is unknown (total 0).
std::string format_progress(std::string_view label, std::uint64_t received, std::uint64_t total);

}  // namespace tessaly
