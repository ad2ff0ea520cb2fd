/*
 * Splits and checks absolute URLs, resolves links with libcurl's URL handle API, and
 * percent-encodes text by hand. Each call owns its CURLU handle through a unique_ptr with
 * UrlDeleter, so every early return frees it. part() copies each piece out of libcurl's allocation
 * before releasing it. Schemes are checked against one of two fixed lists, chosen by UrlSchemes.
 */
#include "platform/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tessaly::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

constexpr std::array<std::string_view, 2> k_http_schemes = {"http", "https"};
constexpr std::array<std::string_view, 6> k_proxy_schemes = {"http",    "https",  "socks4",
                                                             "socks4a", "socks5", "socks5h"};

// One part of a parsed URL; empty when it has none.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  // A part the URL lacks makes curl_url_get fail. That is mapped to an empty string, so callers
  // test for emptiness instead of handling libcurl codes.
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

}  // namespace

Result<UrlParts> parse_url(std::string_view text, UrlSchemes schemes) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Error("out of memory");
  // curl_url_set needs a NUL-terminated string, which a string_view does not guarantee.
  const std::string copy(text);
  // Non-supported schemes are let through here so that the check below names the problem.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(),
                                      CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) return Error(curl_url_strerror(code));
  UrlParts parts{part(url.get(), CURLUPART_SCHEME), part(url.get(), CURLUPART_HOST),
                 part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT),
                 part(url.get(), CURLUPART_PATH)};
  const auto allowed = [&](const auto& list) {
    return std::find(list.begin(), list.end(), parts.scheme) != list.end();
  };
  if (schemes == UrlSchemes::Http ? !allowed(k_http_schemes) : !allowed(k_proxy_schemes)) {
    return Error("unsupported scheme");
  }
  if (parts.host.empty()) return Error("no host");
  if (parts.path.empty()) parts.path.push_back('/');
  return parts;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Error("out of memory");
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), 0);
      code != CURLUE_OK) {
    return Error(curl_url_strerror(code));
  }
  // Setting the URL a second time on the same handle makes libcurl resolve a relative reference
  // against the first URL. An absolute reference replaces it whole.
  if (const CURLUcode code =
          curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), 0);
      code != CURLUE_OK) {
    return Error(curl_url_strerror(code));
  }
  std::string resolved = part(url.get(), CURLUPART_URL);
  // part() turns any failure into an empty string. A URL that was just set successfully cannot be
  // empty, so an empty result is reported as an allocation failure.
  if (resolved.empty()) return Error("out of memory");
  return resolved;
}

std::string percent_encode(std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The byte is read as unsigned so that bytes above 0x7F give high nibbles 8 to F, not negative
    // indexes.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The high nibble comes first, then the low one: a space (0x20) becomes "%20", and byte 0xC3
      // becomes "%C3".
      out.push_back(k_hex[byte >> 4]);
      out.push_back(k_hex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace tessaly::http
