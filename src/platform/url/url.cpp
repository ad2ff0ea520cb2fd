/*
 * Parses an absolute URL by walking the cleaned input one byte at a time through a state machine,
 * UrlParser, which fills the fields of a Url and then serialises them into href. run calls step
 * once per position, plus one extra call with the pointer at the end, so each state can flush its
 * buffer. A state hands a byte to the next state by moving m_pointer back one. m_buffer holds the
 * pending scheme, authority, host, port or segment text, and it is cleared each time that text is
 * used. Hosts go through parse_host, a port equal to the scheme's default is dropped, and "." and
 * ".." segments are resolved as each segment closes.
 */
#include "platform/url/url.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/url/host.h"
#include "platform/url/percent.h"

namespace tessaly::url {

namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// file has no default port; a file URL never reaches the Port state, because FileHost leads only
// to Path or PathStart.
constexpr std::array<SpecialScheme, 6> k_special_schemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// A linear search over the six schemes; it returns null for any scheme that is not special.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& special : k_special_schemes) {
    if (special.name == scheme) {
      return &special;
    }
  }
  return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces dropped, tabs and newlines removed.
std::string clean_input(std::string_view text) {
  // Bytes are compared as unsigned, so bytes of 0x80 and above are not trimmed.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_c0_or_space(text.back())) {
    text.remove_suffix(1);
  }
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

// The "%2e" forms match in any case, so ".%2E" counts as a double dot.
bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// "c:" or "c|" (`normalized` accepts only the colon form).
bool is_windows_drive_letter(std::string_view text, bool normalized = false) {
  // For example, "c|" passes only when normalized is false.
  return text.size() == 2 && is_alpha(text[0]) &&
         (text[1] == ':' || (!normalized && text[1] == '|'));
}

}  // namespace

// The basic URL parser of the standard, without a base URL or a state override, over bytes:
// every byte above 0x7E is percent-encoded wherever a code point would be.
class UrlParser {
 public:
  explicit UrlParser(std::string input) : m_input(std::move(input)) {}

  Result<Url> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // The byte at `m_pointer`, '\0' at the end (the parser tests `at_end()` where it matters).
  char current() const { return at_end() ? '\0' : m_input[static_cast<std::size_t>(m_pointer)]; }
  bool at_end() const { return m_pointer >= static_cast<std::ptrdiff_t>(m_input.size()); }
  // This returns the bytes after the current byte. With the pointer on ':' in "foo:/x", it gives
  // "/x".
  std::string_view remaining() const {
    return at_end() ? std::string_view{}
                    : std::string_view(m_input).substr(static_cast<std::size_t>(m_pointer) + 1);
  }
  bool special() const { return m_special; }
  // The end of the authority: "/", "?", "#", the end, and "\" for special schemes.
  bool at_authority_end() const {
    char c = current();
    return at_end() || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  // Goes to `taken` past the current byte when `condition` holds, else to `otherwise` with the
  // current byte read again there.
  void branch(bool condition, State taken, State otherwise) {
    // The pointer steps back on the otherwise branch, so the loop's increment lands on the same
    // byte again.
    m_state = condition ? taken : otherwise;
    if (!condition) {
      --m_pointer;
    }
  }

  Result<void> step();
  Result<void> authority();
  Result<void> host();
  Result<void> port();
  void file_host();
  void path();
  void shorten_path();

  std::string m_input;
  // This is signed because states step it back one before run increments it.
  std::ptrdiff_t m_pointer = 0;
  State m_state = State::SchemeStart;
  std::string m_buffer;
  Url m_url;
  bool m_special = false;
  // This holds nothing for non-special schemes and for file, so every port given to such a URL is
  // kept.
  std::optional<std::uint16_t> m_default_port;
  bool m_at_sign_seen = false;
  // While true, colons belong to an IPv6 literal and do not start the port.
  bool m_inside_brackets = false;
  bool m_password_token_seen = false;
};

Result<Url> UrlParser::run() {
  while (true) {
    TRY(step());
    if (at_end()) {
      break;
    }
    ++m_pointer;
  }
  m_url.serialise();
  return std::move(m_url);
}

Result<void> UrlParser::step() {
  char c = current();
  switch (m_state) {
    case State::SchemeStart:
      // A URL without a base must start with a letter; anything else is treated as relative.
      if (is_alpha(c)) {
        m_buffer += to_lower(c);
        m_state = State::Scheme;
        return ok();
      }
      return Error(std::string(k_relative_url));
    case State::Scheme:
      // The at_end test is needed because current() returns '\0' at the end.
      if (!at_end() && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
        m_buffer += to_lower(c);
        return ok();
      }
      if (at_end() || c != ':') {
        return Error(std::string(k_relative_url));
      }
      m_url.m_scheme = std::exchange(m_buffer, {});
      if (const SpecialScheme* found = find_special(m_url.m_scheme)) {
        m_special = true;
        m_default_port = found->default_port;
      }
      // file is tested before the special branch because file is special too.
      if (m_url.m_scheme == "file") {
        m_state = State::File;
      } else if (special()) {
        m_state = State::SpecialAuthoritySlashes;
      } else if (remaining().starts_with('/')) {
        m_state = State::PathOrAuthority;
        ++m_pointer;
      } else {
        // The opaque path is engaged even when empty, so "mailto:" has an opaque path of "".
        m_url.m_opaque_path.emplace();
        m_state = State::OpaquePath;
      }
      return ok();
    case State::SpecialAuthoritySlashes:
      m_state = State::SpecialAuthorityIgnoreSlashes;
      // On "//", both slashes are consumed. On anything else, the byte is read again by the
      // ignore-slashes state.
      if (c == '/' && remaining().starts_with('/')) {
        ++m_pointer;
      } else {
        --m_pointer;
      }
      return ok();
    case State::SpecialAuthorityIgnoreSlashes:
      // Any run of '/' and '\\' is skipped before the authority begins.
      if (at_end() || (c != '/' && c != '\\')) {
        m_state = State::Authority;
        --m_pointer;
      }
      return ok();
    case State::PathOrAuthority:
      branch(!at_end() && c == '/', State::Authority, State::Path);
      return ok();
    case State::Authority:
      return authority();
    case State::Host:
      return host();
    case State::Port:
      return port();
    case State::File:
      // A file URL always has a host, empty by default, so it serialises with "//".
      m_url.m_host.emplace();
      branch(!at_end() && (c == '/' || c == '\\'), State::FileSlash, State::Path);
      return ok();
    case State::FileSlash:
      branch(!at_end() && (c == '/' || c == '\\'), State::FileHost, State::Path);
      return ok();
    case State::FileHost:
      if (!at_authority_end()) {
        m_buffer += c;
        return ok();
      }
      --m_pointer;
      if (is_windows_drive_letter(m_buffer)) {
        m_state = State::Path;  // the buffer becomes the first path segment
        return ok();
      }
      if (!m_buffer.empty()) {
        TRY_ASSIGN(auto parsed, parse_host(m_buffer, HostKind::Special));
        // A host of "localhost" is stored as the empty host.
        m_url.m_host = parsed == "localhost" ? std::string{} : std::move(parsed);
        m_buffer.clear();
      }
      m_state = State::PathStart;
      return ok();
    case State::PathStart:
      if (special()) {
        m_state = State::Path;
        if (at_end() || (c != '/' && c != '\\')) {
          --m_pointer;
        }
      } else if (!at_end() && c == '?') {
        m_url.m_query.emplace();
        m_state = State::Query;
      } else if (!at_end() && c == '#') {
        m_url.m_fragment.emplace();
        m_state = State::Fragment;
      } else if (!at_end()) {
        m_state = State::Path;
        if (c != '/') {
          --m_pointer;
        }
      }
      return ok();
    case State::Path:
      path();
      return ok();
    case State::OpaquePath:
      if (at_end()) {
        return ok();
      }
      if (c == '?') {
        m_url.m_query.emplace();
        m_state = State::Query;
      } else if (c == '#') {
        m_url.m_fragment.emplace();
        m_state = State::Fragment;
      } else if (c == ' ' && (remaining().starts_with('?') || remaining().starts_with('#'))) {
        *m_url.m_opaque_path += "%20";
      } else {
        append_encoded(*m_url.m_opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
      }
      return ok();
    case State::Query:
      // '#' ends the query and opens the fragment.
      if (!at_end() && c != '#') {
        append_encoded(*m_url.m_query, static_cast<unsigned char>(c),
                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        return ok();
      }
      if (!at_end()) {
        m_url.m_fragment.emplace();
        m_state = State::Fragment;
      }
      return ok();
    case State::Fragment:
      if (!at_end()) {
        append_encoded(*m_url.m_fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
      }
      return ok();
  }
  return ok();
}

Result<void> UrlParser::authority() {
  char c = current();
  if (!at_end() && c == '@') {
    if (m_at_sign_seen) {
      m_buffer.insert(0, "%40");
    }
    m_at_sign_seen = true;
    for (char b : m_buffer) {
      // Only the first ':' splits the username from the password; later colons are in the Userinfo
      // set and become "%3A".
      if (b == ':' && !m_password_token_seen) {
        m_password_token_seen = true;
        continue;
      }
      append_encoded(m_password_token_seen ? m_url.m_password : m_url.m_username,
                     static_cast<unsigned char>(b), EncodeSet::Userinfo);
    }
    m_buffer.clear();
    return ok();
  }
  if (at_authority_end()) {
    if (m_at_sign_seen && m_buffer.empty()) {
      return Error(std::string(k_empty_host));
    }
    m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
    m_buffer.clear();
    m_state = State::Host;
    return ok();
  }
  m_buffer += c;
  return ok();
}

Result<void> UrlParser::host() {
  char c = current();
  if (!at_end() && c == ':' && !m_inside_brackets) {
    if (m_buffer.empty()) {
      return Error(std::string(k_empty_host));
    }
    TRY_ASSIGN(m_url.m_host,
               parse_host(m_buffer, special() ? HostKind::Special : HostKind::Opaque));
    m_buffer.clear();
    m_state = State::Port;
    return ok();
  }
  if (at_authority_end()) {
    --m_pointer;
    if (m_buffer.empty()) {
      if (special()) {
        return Error(std::string(k_empty_host));
      }
      m_url.m_host.emplace();
    } else {
      TRY_ASSIGN(m_url.m_host,
                 parse_host(m_buffer, special() ? HostKind::Special : HostKind::Opaque));
    }
    m_buffer.clear();
    m_state = State::PathStart;
    return ok();
  }
  if (c == '[') {
    m_inside_brackets = true;
  } else if (c == ']') {
    m_inside_brackets = false;
  }
  m_buffer += c;
  return ok();
}

Result<void> UrlParser::port() {
  char c = current();
  if (!at_end() && is_digit(c)) {
    m_buffer += c;
    return ok();
  }
  if (!at_authority_end()) {
    return Error(std::string(k_invalid_port));
  }
  if (!m_buffer.empty()) {
    // Leading zeros are stripped, so "0080" is 80 and "000" is 0.
    std::size_t start = m_buffer.find_first_not_of('0');
    std::string_view digits =
        start == std::string::npos ? "0" : std::string_view(m_buffer).substr(start);
    unsigned value = 0;
    // The length test limits from_chars to five digits, and "65536" then fails on its value.
    if (digits.size() > 5 ||
        std::from_chars(digits.begin(), digits.end(), value).ec != std::errc{} || value > 65535) {
      return Error(std::string(k_invalid_port));
    }
    if (m_default_port != value) {
      m_url.m_port = static_cast<std::uint16_t>(value);
    }
    m_buffer.clear();
  }
  m_state = State::PathStart;
  --m_pointer;
  return ok();
}

void UrlParser::path() {
  char c = current();
  // A backslash separates segments only in special URLs.
  bool slash = !at_end() && (c == '/' || (special() && c == '\\'));
  if (!(at_end() || slash || c == '?' || c == '#')) {
    append_encoded(m_buffer, static_cast<unsigned char>(c), EncodeSet::Path);
    return;
  }
  if (is_double_dot(m_buffer)) {
    shorten_path();
    if (!slash) {
      m_url.m_segments.emplace_back();
    }
  } else if (is_single_dot(m_buffer)) {
    if (!slash) {
      m_url.m_segments.emplace_back();
    }
  } else {
    // Only the first segment of a file URL is normalised, so "c|" becomes "c:".
    if (m_url.m_scheme == "file" && m_url.m_segments.empty() && is_windows_drive_letter(m_buffer)) {
      m_buffer[1] = ':';
    }
    m_url.m_segments.push_back(m_buffer);
  }
  m_buffer.clear();
  if (!at_end() && c == '?') {
    m_url.m_query.emplace();
    m_state = State::Query;
  } else if (!at_end() && c == '#') {
    m_url.m_fragment.emplace();
    m_state = State::Fragment;
  }
}

void UrlParser::shorten_path() {
  auto& segments = m_url.m_segments;
  if (m_url.m_scheme == "file" && segments.size() == 1 &&
      is_windows_drive_letter(segments[0], true)) {
    return;
  }
  if (!segments.empty()) {
    segments.pop_back();
  }
}

Result<Url> Url::parse(std::string_view text) { return UrlParser(clean_input(text)).run(); }

// Each segment is preceded by '/', so the segments ["", "x"] give "//x" and an empty list gives
// "".
std::string Url::path() const {
  if (m_opaque_path) {
    return *m_opaque_path;
  }
  std::string out;
  for (const auto& segment : m_segments) {
    out += '/';
    out += segment;
  }
  return out;
}

bool Url::is_special() const { return find_special(m_scheme) != nullptr; }

void Url::serialise() {
  m_href = m_scheme + ':';
  if (m_host) {
    m_href += "//";
    // The userinfo and '@' are written only when the username or the password is not empty.
    if (!m_username.empty() || !m_password.empty()) {
      m_href += m_username;
      if (!m_password.empty()) {
        m_href += ':' + m_password;
      }
      m_href += '@';
    }
    m_href += *m_host;
    if (m_port) {
      m_href += ':' + std::to_string(*m_port);
    }
  } else if (!m_opaque_path && m_segments.size() > 1 && m_segments[0].empty()) {
    m_href += "/.";
  }
  m_href += path();
  if (m_query) {
    m_href += '?' + *m_query;
  }
  if (m_fragment) {
    m_href += '#' + *m_fragment;
  }
}

}  // namespace tessaly::url
