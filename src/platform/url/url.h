#pragma once
// Absolute URLs parsed and serialised by the WHATWG URL Standard (no base URL, so relative texts
// fail). Special schemes (http, https, ws, wss, ftp, file) get a domain (lower case, IDNA through
// libidn2), an IPv4 or an IPv6 host, a dropped default port and a normalised path; other schemes
// keep an opaque host and percent-encode their components by the standard's sets. A host with
// non-ASCII or "xn--" labels goes through libidn2 (UTS #46, non-transitional), which also applies
// IDNA2008's rules: symbols such as emoji, hyphens at a label's ends and labels over 63 bytes fail
// there even where the standard alone would accept them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tessaly::url {

// The failure texts of `Url::parse`, one per reason (the URL itself is never quoted).
inline constexpr std::string_view k_relative_url = "relative URL without a base";
inline constexpr std::string_view k_empty_host = "empty host";
inline constexpr std::string_view k_invalid_domain = "invalid international domain name";
inline constexpr std::string_view k_invalid_domain_character = "invalid domain character";
inline constexpr std::string_view k_invalid_ipv4 = "invalid IPv4 address";
inline constexpr std::string_view k_invalid_ipv6 = "invalid IPv6 address";
inline constexpr std::string_view k_invalid_port = "invalid port number";

class Url {
 public:
  // Parses `text` as an absolute URL. Leading and trailing C0 controls and spaces are dropped,
  // tabs and newlines inside are ignored. Error: one of the texts above.
  static Result<Url> parse(std::string_view text);

  // The serialisation ("http://host" gives "http://host/").
  const std::string& href() const { return m_href; }
  // Lower case, without the colon.
  const std::string& scheme() const { return m_scheme; }
  // Percent-encoded; empty when absent.
  const std::string& username() const { return m_username; }
  const std::string& password() const { return m_password; }
  // The serialised host: a domain, a dotted IPv4 address, an IPv6 address in brackets
  // ("[::1]") or an opaque host; empty for "file:///x"; none when the URL has no host at all
  // ("mailto:x", "foo:/x").
  const std::optional<std::string>& host() const { return m_host; }
  // The port when given and not the scheme's default.
  std::optional<std::uint16_t> port() const { return m_port; }
  // The serialised path: "/" followed by the segments joined by "/", or the opaque path of a
  // URL such as "mailto:x" ("x").
  std::string path() const;
  // Without the "?" / "#"; none when the URL has none (an empty one is "").
  const std::optional<std::string>& query() const { return m_query; }
  const std::optional<std::string>& fragment() const { return m_fragment; }
  // Whether the scheme is one of http, https, ws, wss, ftp, file.
  bool is_special() const;
  // Whether the path is opaque (a scheme followed by anything but "/", as in "mailto:x").
  bool has_opaque_path() const { return m_opaque_path.has_value(); }

  friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

 private:
  friend class UrlParser;
  Url() = default;
  void serialise();

  std::string m_href;
  std::string m_scheme;
  std::string m_username;
  std::string m_password;
  std::optional<std::string> m_host;
  std::optional<std::uint16_t> m_port;
  std::vector<std::string> m_segments;
  std::optional<std::string> m_opaque_path;
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;
};

}  // namespace tessaly::url
