/*
 * Turns HTTP status codes and byte counts into the text of messages and the progress line.
 * status_text joins a code with its reason phrase from a fixed table, size_text scales a byte
 * count to binary units, and format_progress assembles the line ProgressLine redraws in place with
 * the carriage return and erase-line prefix.
 */
#include <fmt/format.h>

#include <string_view>

#include "commons/executors/tasks/dependency/download_client.h"

namespace tessaly {
namespace {

// The IANA-registered codes with their classic reason phrases (libcurl has no such table and
// HTTP/2 sends none).
std::string_view reason_phrase(long status) {
  // Codes not listed, such as 299 or 600, fall through to the placeholder phrase.
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string size_text(std::uint64_t bytes) {
  // Units stop at TiB, so two PiB read "2048.0 TiB".
  static constexpr std::string_view k_units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Each division by 1024 moves one unit up: 12,900,000 bytes becomes 12597.7 KiB, then 12.3 MiB.
  while (value >= 1024.0 && unit + 1 < std::size(k_units)) {
    value /= 1024.0;
    ++unit;
  }
  if (unit == 0) {
    // Below 1024 the exact integer is shown, "1023 B", with no decimal.
    return fmt::format("{} B", bytes);
  }
  // One decimal place, rounded: 12.302 MiB shows as "12.3 MiB".
  return fmt::format("{:.1f} {}", value, k_units[unit]);
}

}  // namespace

std::string status_text(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

std::string format_progress(std::string_view label, std::uint64_t received, std::uint64_t total) {
  // Total 0 means the length is unknown, so no fraction or percentage can be shown.
  if (total == 0) {
    return fmt::format("\r\x1b[2K  {}  {}", label, size_text(received));
  }
  // The percentage truncates: 12,900,000 of 17,616,000 bytes is 73.2%, shown as 73; more than the
  // announced total is held at 100.
  return fmt::format("\r\x1b[2K  {}  {} / {} ({}%)", label, size_text(received), size_text(total),
                     received >= total ? 100 : received * 100 / total);
}

}  // namespace tessaly
