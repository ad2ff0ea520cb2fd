/*
 * Field-level checks for configuration values (regular files, IP addresses, host names, registry
 * hosts, DNS-1123 labels, the platform domain, e-mail addresses and admin-user fields), plus the
 * FieldErrors container that collects their results. Single-value checks return an optional
 * FieldError that is empty on success, so `!check(x)` means valid; record checks return
 * FieldErrors keyed by field. The domain and registry-host checks reuse validate_hostname_syntax
 * and validate_ip_address. The e-mail domain check converts internationalised names to ASCII with
 * libidn2 before applying the host-name rules.
 */
#include "commons/config/field_checks.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "commons/config/platform_core.h"
#include "commons/config/settings.h"
#include "support/env.h"
#include "support/text.h"

namespace tessaly::config {
namespace {

// Follows links; any failure of the status query counts as "not a regular file".
bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// RFC 5322 atext, with every non-ASCII byte allowed (internationalised local parts).
bool is_atext(unsigned char c) {
  if (c >= 0x80 || is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c))) {
    return true;
  }
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool is_dot_atom(std::string_view text) {
  // With no leading or trailing dot, a '.' is never the last byte, so text[i + 1] stays in range;
  // "a.b" passes, while "a..b" and ".a" fail.
  if (text.empty() || text.front() == '.' || text.back() == '.') {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') {
        return false;
      }
    } else if (!is_atext(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

bool is_valid_email_domain(std::string_view domain) {
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    return !validate_ip_address(domain.substr(1, domain.size() - 2));
  }
  std::string input(domain);
  char* ascii = nullptr;
  // The name is first converted to its ASCII form, so a Unicode domain is judged by the ASCII
  // labels DNS would see; a conversion failure rejects it, and on success the library-allocated
  // result is freed after the check.
  if (idn2_to_ascii_8z(input.c_str(), &ascii, IDN2_NONTRANSITIONAL) != IDN2_OK) {
    return false;
  }
  bool valid = !validate_hostname_syntax(ascii);
  idn2_free(ascii);
  return valid;
}

FieldError length_error(const std::string& value) {
  return FieldError{.code = "length",
                    .message = std::nullopt,
                    .params = {{"min", std::int64_t{1}}, {"value", value}}};
}

}  // namespace

void FieldErrors::add(const std::string& field, FieldError error) {
  // A nested entry for the same field is turned into a list, dropping its nested errors; errors
  // append in call order.
  auto& entry = m_entries[field];
  if (!std::holds_alternative<List>(entry)) {
    entry = List{};
  }
  std::get<List>(entry).push_back(std::move(error));
}

void FieldErrors::merge(const std::string& field, FieldErrors nested) {
  // An empty nested result leaves the field untouched; a non-empty one replaces any list already
  // recorded for the field.
  if (nested.empty()) {
    return;
  }
  m_entries[field] = std::make_unique<FieldErrors>(std::move(nested));
}

const FieldErrors::List* FieldErrors::field_errors(const std::string& field) const {
  auto found = m_entries.find(field);
  // Null both when the field is absent and when its entry is nested; nested() below is the mirror
  // case.
  return found == m_entries.end() ? nullptr : std::get_if<List>(&found->second);
}

const FieldErrors* FieldErrors::nested(const std::string& field) const {
  auto found = m_entries.find(field);
  if (found == m_entries.end()) {
    return nullptr;
  }
  const auto* nested = std::get_if<Nested>(&found->second);
  return nested != nullptr ? nested->get() : nullptr;
}

FieldErrors validate_key_path(const PublicKeyConfig& key) {
  FieldErrors errors;
  // An empty path means no key is configured and is not an error.
  if (key.path.empty()) {
    return errors;
  }
  std::string configured = utf8_lossy(key.path.native());
  // The file is looked up after ~ expansion; the message shows the expanded path, while the value
  // param keeps the text as configured.
  std::string expanded = expand_tilde_text(configured);
  if (!names_regular_file(expanded)) {
    errors.add("path", FieldError{.code = "path_does_not_exist",
                                  .message = fmt::format("Key file not found: {}", expanded),
                                  .params = {{"value", configured}}});
  }
  return errors;
}

std::optional<FieldError> check_cert_file(std::string_view label,
                                          const std::filesystem::path& path) {
  if (names_regular_file(path)) {
    return std::nullopt;
  }
  return FieldError{.code = "cert_file_missing",
                    .message = fmt::format("{} not found: {}", label, utf8_lossy(path.native())),
                    .params = {}};
}

std::optional<FieldError> validate_ip_address(std::string_view text) {
  // A NUL would end the C string early and let "1.2.3.4\0x" pass.
  if (text.find('\0') == std::string_view::npos) {
    std::string input(text);
    unsigned char buffer[sizeof(struct in6_addr)];
    // A text passes if either family parses it; the buffer is sized for the larger IPv6 address,
    // and its contents are discarded.
    if (::inet_pton(AF_INET, input.c_str(), buffer) == 1 ||
        ::inet_pton(AF_INET6, input.c_str(), buffer) == 1) {
      return std::nullopt;
    }
  }
  return FieldError{.code = "Invalid IP address", .message = std::nullopt, .params = {}};
}

std::optional<FieldError> validate_hostname_syntax(std::string_view text) {
  // Each rule names itself, so that a refusal can say which one the name breaks.
  const auto invalid = [](std::string_view rule) {
    return FieldError{.code = "Invalid hostname", .message = std::string(rule), .params = {}};
  };
  // Characters are checked before labels, so "a_b" reports the character rule whatever its label
  // lengths.
  for (char c : text) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.') {
      return invalid("Labels must contain only ASCII letters, digits and '-', joined by '.'");
    }
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('.', start);
    // Splits on '.': "api.example.com" gives "api", "example" and "com"; the last label runs to
    // the end, and an empty text gives one empty label and fails.
    std::string_view label =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (label.empty()) {
      return invalid("Labels must not be empty (no leading, trailing or doubled '.')");
    }
    if (label.size() > 63) {
      return invalid("Labels must have at most 63 characters");
    }
    if (label.front() == '-' || label.back() == '-') {
      return invalid("Labels must not start or end with '-'");
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  // The total length is checked last, so a name with a bad label reports the label rule first.
  if (text.size() > 253) {
    return invalid("The whole name must have at most 253 characters");
  }
  return std::nullopt;
}

std::optional<FieldError> validate_registry_host(std::string_view text) {
  const FieldError invalid{.code = "Invalid registry host", .message = std::nullopt, .params = {}};
  std::string_view host = text;
  std::optional<std::string_view> port;
  // Bracketed form "[::1]:5000" gives host "::1" and port "5000"; text after ']' must be empty or
  // start with ':'.
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return invalid;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return invalid;
      port = rest.substr(1);
    }
    // Only an IPv6 address goes in brackets.
    if (host.find(':') == std::string_view::npos || validate_ip_address(host)) return invalid;
  } else {
    // The unbracketed form splits at the first ':', so "host:1:2" gets port "1:2" and fails the
    // digit rule, and a bare IPv6 address fails the host-name rule.
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
    if (validate_hostname_syntax(host)) return invalid;
  }
  if (port) {
    // Port rules are 1 to 5 digits, no leading zero ("0" and "080" fail) and a value of at most
    // 65535; five digits cannot overflow unsigned, so "99999" parses to 99999 and fails the range
    // test.
    if (port->empty() || port->size() > 5 || port->front() == '0') return invalid;
    unsigned value = 0;
    for (char c : *port) {
      if (!is_ascii_digit(c)) return invalid;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return invalid;
  }
  return std::nullopt;
}

bool is_dns1123_label(std::string_view text, std::size_t max_length) {
  if (text.empty() || text.size() > max_length) return false;
  const auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c); };
  for (char c : text) {
    if (!alphanumeric(c) && c != '-') return false;
  }
  // Lowercase letters, digits and '-', starting and ending with a letter or digit: "my-app"
  // passes; "My-app", "-app" and "app-" fail.
  return alphanumeric(text.front()) && alphanumeric(text.back());
}

FieldError domain_validation_error(std::string code, std::string message) {
  return FieldError{.code = std::move(code), .message = std::move(message), .params = {}};
}

std::optional<FieldError> check_platform_domain(std::string_view hostname) {
  auto fail = [](std::string_view code, std::string_view message) {
    return domain_validation_error(std::string(code), std::string(message));
  };
  // The rules run in a fixed order and only the first failure is returned, so a text with several
  // faults reports the earliest one.
  if (hostname.empty()) {
    return fail("domain_empty", "Domain must not be empty");
  }
  if (hostname.find("://") != std::string_view::npos) {
    return fail("domain_scheme", "Domain must not contain a scheme");
  }
  if (hostname.find('/') != std::string_view::npos) {
    return fail("domain_path", "Domain must not contain a path");
  }
  if (hostname.find('*') != std::string_view::npos) {
    return fail("domain_wildcard", "Domain must not contain a wildcard");
  }
  if (hostname.find(':') != std::string_view::npos) {
    return fail("domain_port", "Domain must not contain a port");
  }
  // White space is tested before the non-ASCII rule, so a Unicode space such as U+00A0 gets
  // domain_whitespace rather than domain_non_ascii; undecodable bytes are not counted as white
  // space and fall to the non-ASCII rule.
  for (std::size_t i = 0; i < hostname.size();) {
    const Utf8Char c = decode_utf8(hostname, i);
    if (c.valid && is_unicode_whitespace(c.code_point)) {
      return fail("domain_whitespace", "Domain must not contain white space");
    }
    i += c.length;
  }
  for (char c : hostname) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return fail("domain_non_ascii", "Domain must contain only ASCII characters");
    }
  }
  if (!validate_ip_address(hostname)) {
    return fail("domain_ip_address", "Domain must be a name, not an IP address");
  }
  if (auto syntax = validate_hostname_syntax(hostname)) {
    return syntax;
  }
  // "localhost" has no dot and fails here; for "example.com" the top-level label is "com".
  std::size_t last_dot = hostname.rfind('.');
  if (last_dot == std::string_view::npos) {
    return fail("domain_single_label", "Domain must have at least two labels");
  }
  std::string_view tld = hostname.substr(last_dot + 1);
  bool letters_only = true;
  for (char c : tld) {
    letters_only = letters_only && is_ascii_letter(c);
  }
  // The top-level label must be letters only, so "example.c0m" and "example.x" fail.
  if (tld.size() < 2 || tld.size() > 63 || !letters_only) {
    return fail("domain_tld", "Top-level domain must be 2 to 63 ASCII letters");
  }
  return std::nullopt;
}

bool is_valid_email(std::string_view address) {
  if (!is_valid_utf8(address)) {
    return false;
  }
  // Splitting at the last '@' leaves any earlier '@' in the local part, where is_dot_atom rejects
  // it.
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) {
    return false;
  }
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  // Lengths count code points, not bytes: the local part must be 1 to 64 and the domain 1 to 255.
  std::size_t local_length = count_code_points(local);
  if (local_length < 1 || local_length > 64 || !is_dot_atom(local)) {
    return false;
  }
  if (domain.empty() || count_code_points(domain) > 255) {
    return false;
  }
  return is_valid_email_domain(domain);
}

FieldErrors validate_admin_user(const AdminUserValues& user) {
  FieldErrors errors;
  // Each name needs at least one code point; a failure records code "length" with min 1 and the
  // value. Errors accumulate, so every failing field is reported.
  if (count_code_points(user.username) < 1) errors.add("username", length_error(user.username));
  if (count_code_points(user.first_name) < 1)
    errors.add("first_name", length_error(user.first_name));
  if (count_code_points(user.last_name) < 1) errors.add("last_name", length_error(user.last_name));
  if (!is_valid_email(user.email)) {
    errors.add(
        "email",
        FieldError{.code = "email", .message = std::nullopt, .params = {{"value", user.email}}});
  }
  return errors;
}

}  // namespace tessaly::config
