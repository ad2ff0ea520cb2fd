#pragma once
// URL parsing by libcurl's URL API (the reading requests are made with) and percent-encoding.

#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly::http {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // an IPv6 address in brackets ("[fd00::5]")
  std::string port;    // the explicit port, else the scheme's default ("443")
  std::string path;    // "/" at least, as written (percent-encoding kept)
};

// Which schemes a URL may have.
enum class UrlSchemes {
  Http,   // http and https
  Proxy,  // http, https, socks4, socks4a, socks5, socks5h
};

// Parses an absolute URL with a host; no scheme is guessed. Error: the parser's reason, or
// "unsupported scheme" / "no host". Errors never quote the URL, which may carry credentials.
Result<UrlParts> parse_url(std::string_view text, UrlSchemes schemes = UrlSchemes::Http);

// Resolves `reference` against the absolute URL `base` as a link is followed (RFC 3986): an
// absolute path replaces the base's path, query and fragment. Returns the resulting URL as
// libcurl writes it. Error: libcurl's reason ("Bad scheme", "No host part in the URL"…), never
// quoting either text.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// `text` with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace tessaly::http
