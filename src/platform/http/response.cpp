/*
 * Decodes and inspects HTTP responses: a case-insensitive header lookup, the reason phrase and
 * method names, JSON parsing, and text(). text() takes the Content-Type charset and decodes the
 * body to UTF-8. Through iconv it replaces each undecodable byte and goes on, and it leaves UTF-8
 * and unknown charsets to utf8_lossy.
 */
#include <iconv.h>
#include <strings.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/http/request.h"
#include "support/text.h"

namespace tessaly::http {
namespace {

// The length check comes first, so a prefix such as "char" never matches "charset".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The `charset` parameter of a Content-Type value, without quotes; empty when there is none.
std::string charset_of(std::string_view content_type) {
  // Each pass drops everything up to the next ';' and looks at the parameter before the following
  // one. For example, "text/html; Charset=\"latin1\"" yields "latin1" after the quotes are
  // stripped. Parameters without '=' are skipped, as are those with another name, and the first
  // charset wins.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    content_type.remove_prefix(at + 1);
    at = content_type.find(';');
    std::string_view parameter = trim_blanks(content_type.substr(0, at));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        !equal_ignoring_case(trim_blanks(parameter.substr(0, equals)), "charset")) {
      continue;
    }
    std::string_view value = trim_blanks(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

// Closes the handle on every return after a successful iconv_open.
struct IconvCloser {
  iconv_t handle;
  ~IconvCloser() { ::iconv_close(handle); }
};

// `bytes` from `charset` to UTF-8 through iconv, each undecodable byte as U+FFFD; none when
// iconv does not know the charset.
std::optional<std::string> decode_with_iconv(std::string_view bytes, const std::string& charset) {
  // Output is UTF-8; input is the named charset.
  iconv_t handle = ::iconv_open("UTF-8", charset.c_str());
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's documented failure value
  if (handle == reinterpret_cast<iconv_t>(-1)) {
    return std::nullopt;
  }
  IconvCloser closer{handle};
  std::string out;
  char buffer[4096];
  // iconv's signature takes a non-const pointer, and it only advances it over the input.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* next = buffer;
    std::size_t out_left = sizeof buffer;
    // A result other than -1 means all input was consumed. On E2BIG the filled 4096-byte buffer
    // has already been appended, so the loop retries with the buffer emptied.
    const std::size_t converted = ::iconv(handle, &in, &in_left, &next, &out_left);
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (converted != static_cast<std::size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) {
      continue;
    }
    // EILSEQ or a sequence cut at the end (EINVAL): replace one byte and go on.
    out.append("\xEF\xBF\xBD");
    // The bad byte is skipped past, and the following reset returns the converter to its initial
    // state before the next byte.
    ++in;
    --in_left;
    ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  char* next = buffer;
  // The buffer is reused for the final flush, which writes any closing shift sequence.
  std::size_t out_left = sizeof buffer;
  ::iconv(handle, nullptr, nullptr, &next, &out_left);
  out.append(buffer, static_cast<std::size_t>(next - buffer));
  return out;
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  // Reached only for a value outside the enumerators.
  return "GET";
}

// Codes not listed, for example 306 or 599, fall to the default text.
std::string_view reason_phrase(long status) {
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

std::string Response::status_text() const {
  // For example, 404 gives "404 Not Found".
  return fmt::format("{} {}", status, reason_phrase(status));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  // The scan is linear and the first match wins, so a repeated header's later values are never
  // returned.
  for (const auto& entry : headers) {
    if (equal_ignoring_case(entry.name, name)) {
      return entry.value;
    }
  }
  return std::nullopt;
}

std::string Response::text() const {
  // A missing Content-Type reads as "" and so has no charset. UTF-8 spelled either way skips
  // iconv, and a charset iconv rejects also ends in utf8_lossy.
  const std::string charset = charset_of(header("Content-Type").value_or(""));
  if (!charset.empty() && !equal_ignoring_case(charset, "utf-8") &&
      !equal_ignoring_case(charset, "utf8")) {
    if (auto decoded = decode_with_iconv(body, charset)) {
      return std::move(*decoded);
    }
  }
  return utf8_lossy(body);
}

Result<nlohmann::json> Response::json() const {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    // The context names effective_url, which stays empty unless a transport set it.
    return Error(error.what())
        .context(fmt::format("Invalid JSON in response from '{}'", effective_url));
  }
}

}  // namespace tessaly::http
