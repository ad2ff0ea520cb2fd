/*
 * Finds and checks a published SHA-256 digest for a downloaded artifact. find_checksum scans a
 * checksum file line by line for a 64-digit hex digest, either alone or followed by blanks, an
 * optional '*' and a file name compared exactly with the artifact, which url_file_name derives
 * from the download URL. verify_checksum hashes the body with OpenSSL and compares its lower-case
 * hex with the expected digest.
 */
#include "commons/executors/tasks/dependency/checksum_file.h"

#include <openssl/sha.h>

#include <optional>

namespace tessaly {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::optional<std::string> hex_digest(std::string_view text) {
  // Upper-case digits are folded so the result compares equal with sha256_hex's lower-case output.
  if (text.size() != 64) {
    return std::nullopt;
  }
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
    out += c;
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += k_hex[b >> 4];
    out += k_hex[b & 15];
  }
  return out;
}

}  // namespace

std::string_view url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

Result<std::string> find_checksum(std::string_view text, std::string_view checksum_url,
                                  std::string_view artifact) {
  std::optional<std::string> bare;
  std::size_t bare_lines = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Stripping trailing CR and blanks lets CRLF files and trailing spaces match.
    while (!line.empty() && (line.back() == '\r' || is_blank(line.back()))) {
      line.remove_suffix(1);
    }
    // A line shorter than 64 characters yields a shorter prefix, which hex_digest rejects.
    std::optional<std::string> digest = hex_digest(line.substr(0, 64));
    if (!digest) {
      continue;
    }
    std::string_view rest = line.substr(64);
    // A bare digest is kept aside; a named line for the artifact later in the file still wins.
    if (rest.empty()) {
      bare = digest;
      ++bare_lines;
      continue;
    }
    // "<hex>x..." is no digest line: the digest must end at a blank.
    if (!is_blank(rest.front())) {
      continue;
    }
    while (!rest.empty() && is_blank(rest.front())) {
      rest.remove_prefix(1);
    }
    // The '*' marks binary mode in sha256sum output and is not part of the name.
    if (!rest.empty() && rest.front() == '*') {
      rest.remove_prefix(1);
    }
    if (rest == artifact) {
      return *digest;
    }
  }
  // Two or more bare digests are ambiguous, so none is used and the error follows.
  if (bare && bare_lines == 1) {
    return *bare;
  }
  return Error::format("Checksum file {} has no SHA-256 entry for '{}'", checksum_url, artifact);
}

Result<void> verify_checksum(std::string_view body, std::string_view expected,
                             std::string_view artifact) {
  // `expected` must be lower-case hex for a match, as find_checksum returns it.
  std::string actual = sha256_hex(body);
  if (actual != expected) {
    return Error::format("Checksum mismatch for '{}': expected {}, got {}", artifact, expected,
                         actual);
  }
  return ok();
}

}  // namespace tessaly
