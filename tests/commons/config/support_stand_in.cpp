// Temporary: minimal definitions of the support functions these tests link against, until the
// support layer's implementation is merged. Removed then.
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "support/env.h"
#include "support/secret.h"
#include "support/text.h"

namespace tessaly {

// explicit_bzero zeroes the bytes without the store being dropped as a dead write.
void secure_wipe(void* data, std::size_t size) { ::explicit_bzero(data, size); }
// Wipes the whole allocated buffer up to capacity, not only the current size, so bytes left past a
// shortened string are cleared too.
void secure_wipe(std::string& text) { secure_wipe(text.data(), text.capacity()); }

SecretString::SecretString(std::string_view text) : m_text(text) {}
// The named rvalue is an lvalue here, so the text is copied in and the caller's string is wiped
// afterwards.
SecretString::SecretString(std::string&& text) : m_text(text) { secure_wipe(text); }
SecretString::SecretString(const SecretString& other) : m_text(other.m_text) {}
SecretString::SecretString(SecretString&& other) noexcept : m_text(other.m_text) { other.clear(); }
SecretString& SecretString::operator=(const SecretString& other) {
  // Without the self-assignment check, clear() would wipe the text before it is copied back.
  if (this != &other) {
    clear();
    m_text = other.m_text;
  }
  return *this;
}
SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    clear();
    m_text = other.m_text;
    other.clear();
  }
  return *this;
}
SecretString::~SecretString() { clear(); }
void SecretString::clear() {
  secure_wipe(m_text);
  m_text.clear();
}
bool operator==(const SecretString& a, const SecretString& b) { return a.m_text == b.m_text; }

namespace {

// Length of the valid sequence at text[i], 0 when invalid.
std::size_t valid_sequence(std::string_view text, std::size_t i, char32_t* out = nullptr) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = b(i);
  // Length comes from the UTF-8 lead byte; a continuation byte, the overlong leads 0xC0 and 0xC1
  // and anything above 0xF4 give 0.
  std::size_t length = lead < 0x80                      ? 1
                       : (lead >= 0xC2 && lead <= 0xDF) ? 2
                       : (lead >= 0xE0 && lead <= 0xEF) ? 3
                       : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                        : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // Keeps the lead's payload bits: for lead 0xE3, 0x7F >> 3 is 0x0F and the start value is 0x3;
  // each continuation byte then adds six bits.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, UTF-16 surrogates and values above U+10FFFF;
  // two-byte overlongs are already excluded by the 0xC2 lead bound.
  if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  if (out != nullptr) *out = cp;
  return length;
}

}  // namespace

// Walks sequence by sequence and fails at the first invalid one; an empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = valid_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = valid_sequence(bytes, i);
    if (n == 0) {
      // Each invalid byte becomes one three-byte replacement sequence and scanning resumes at the
      // next byte, so a broken four-byte sequence can yield several replacements.
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out += bytes.substr(i, n);
      i += n;
    }
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t n = valid_sequence(text, 0, &cp);
    // Stops at the first code point that is invalid or not whitespace, so invalid bytes at the
    // start are kept.
    if (n == 0 || !is_unicode_whitespace(cp)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    if (valid_sequence(text, start, &cp) == 0 || !is_unicode_whitespace(cp)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Works on the lossy form, so each sequence below is valid and n is never 0.
  std::string valid = utf8_lossy(text);
  for (std::size_t i = 0; i < valid.size();) {
    char32_t cp = 0;
    std::size_t n = valid_sequence(valid, i, &cp);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x300 && cp <= 0x36F)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
          out += buffer;
        } else {
          out += valid.substr(i, n);
        }
    }
    i += n;
  }
  return out + "\"";
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is not valid UTF-8 is reported as unset; env_var_bytes returns the raw bytes
  // instead.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_var_bytes(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, and the passwd entry of the real user ID is used.
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  const passwd* entry = ::getpwuid(::getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path expand_tilde(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Only "~" and paths starting "~/" expand; "~user" forms are returned unchanged, as is any path
  // when no home is found. With home /home/x, "~/.ssh/id" becomes /home/x/.ssh/id.
  if (text != "~" && !text.starts_with("~/")) return path;
  auto home = home_dir();
  if (!home) return path;
  return std::filesystem::path(home->native() + text.substr(1));
}

}  // namespace tessaly
