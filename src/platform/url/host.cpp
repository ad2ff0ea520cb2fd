/*
 * Turns the host part of a URL into its serialised form by the WHATWG rules. parse_host picks a
 * path by the input. Text in brackets goes through the IPv6 piece parser and the RFC 5952
 * serialiser. An opaque host is checked for forbidden bytes and percent-encoded. Any other host is
 * percent-decoded, mapped to ASCII (lower-casing, or libidn2 for non-ASCII bytes or an "xn--"
 * label) and checked for forbidden domain bytes; if its last label is a number, it is reparsed as
 * IPv4 into dotted decimal. Each failure returns one of the url.h error texts.
 */
#include "platform/url/host.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/url/percent.h"
#include "platform/url/url.h"

namespace tessaly::url {

namespace {

// Numbers are capped at 2^33 so the running value cannot overflow, while a capped value still
// fails every range check in parse_ipv4.
constexpr std::uint64_t k_ipv4_number_cap = std::uint64_t{1} << 33;

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  // Domains also refuse '%', C0 controls and DEL; opaque hosts allow '%', since their
  // percent-encoding is kept.
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An IPv4 part: decimal, octal after a leading 0, hex after 0x. None when it is not a number;
// values above 2^32 are capped (they fail either way).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) {
    return std::nullopt;
  }
  int radix = 10;
  // "0x" alone leaves an empty string and yields 0; "08" switches to octal and fails on the 8.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) {
      return std::nullopt;
    }
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                     k_ipv4_number_cap);
  }
  return value;
}

// Every dot yields a part, empty ones included: "a..b" gives a, an empty part and b, and "" gives
// one empty part, so back() is always valid.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// Whether the last label (a trailing empty one aside) is a number: then the host must be IPv4.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // A lone empty label is not a number; "com." drops its trailing empty label and tests "com".
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // All-digit labels count even where parse_ipv4_number fails, so the host "09" goes to parse_ipv4
  // and is rejected there as an octal number with a 9.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) {
    return true;
  }
  // Catches hex and octal forms such as "0x1"; "com" fails because 'c' is no decimal digit.
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is allowed: "1.2.3.4." parses as four parts.
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return Error(std::string(k_invalid_ipv4));
  }
  std::array<std::uint64_t, 4> numbers{};
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto number = parse_ipv4_number(parts[i]);
    if (!number) {
      return Error(std::string(k_invalid_ipv4));
    }
    numbers[i] = *number;
  }
  std::uint64_t address = numbers[count - 1];
  // The last number fills the bytes the earlier ones leave: with three parts it must be below
  // 2^16, so "1.2.3" gives 1.2.0.3.
  if (address >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return Error(std::string(k_invalid_ipv4));
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return Error(std::string(k_invalid_ipv4));
    }
    // Each earlier part fills one byte counted from the top; for "1.2.3" this adds 1<<24 and 2<<16
    // to 3.
    address += numbers[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// The IPv6 parser of the standard, over the text between the brackets.
Result<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view input) {
  const Error failure(std::string{k_invalid_ipv6});
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  auto at = [&](std::size_t index) { return index < input.size() ? input[index] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') {
      return failure;
    }
    i = 2;
    // A leading "::" sets compress to piece 1 and leaves piece 0 zero, just as a "::" after a
    // piece skips one.
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) {
      return failure;
    }
    if (input[i] == ':') {
      if (compress) {
        return failure;
      }
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Reads at most four hex digits; a fifth digit is then neither '.', ':' nor the end, so the
    // input fails below.
    while (length < 4 && hex_digit_value(at(i)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0 || piece > 6) {
        return failure;
      }
      // Rewinds to re-read the same digits as the first decimal number of an embedded IPv4
      // address, which fills two pieces.
      i -= length;
      int numbers_seen = 0;
      while (i < input.size()) {
        if (numbers_seen > 0) {
          if (input[i] != '.' || numbers_seen >= 4) {
            return failure;
          }
          ++i;
        }
        if (!is_ascii_digit(at(i))) {
          return failure;
        }
        std::optional<unsigned> ipv4_piece;
        while (is_ascii_digit(at(i))) {
          unsigned number = static_cast<unsigned>(at(i) - '0');
          // A number may not have a leading zero: "01" fails, while "0" alone is accepted.
          if (ipv4_piece == 0u) {
            return failure;
          }
          ipv4_piece = ipv4_piece ? *ipv4_piece * 10 + number : number;
          if (*ipv4_piece > 255) {
            return failure;
          }
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        // Two decimal numbers make one 16-bit piece; for example, 1.2 gives 0x0102.
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece;
        }
      }
      if (numbers_seen != 4) {
        return failure;
      }
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i == input.size()) {
        return failure;
      }
    } else if (i < input.size()) {
      return failure;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the "::" to the end: for "::1", compress 1 and piece 2 give one swap,
    // which moves the 1 into piece 7.
    std::size_t swaps = piece - *compress;
    for (std::size_t last = 7; last != 0 && swaps > 0; --last, --swaps) {
      std::swap(address[last], address[*compress + swaps - 1]);
    }
  } else if (piece != 8) {
    return failure;
  }
  return address;
}

// RFC 5952: lower-case hex without leading zeros, the first longest run of two or more zero
// pieces written as "::".
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  std::size_t best_start = 8;
  // Starting at 1 means only runs of two or more zero pieces win, and the strict > keeps the first
  // of equal runs.
  std::size_t best_length = 1;
  for (std::size_t start = 0; start < 8;) {
    std::size_t end = start;
    while (end < 8 && address[end] == 0) {
      ++end;
    }
    if (end - start > best_length) {
      best_start = start;
      best_length = end - start;
    }
    start = end == start ? start + 1 : end;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written ':', so one more makes "::"; a run at the
      // start needs both colons.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) {
      out += ':';
    }
  }
  out += ']';
  return out;
}

bool needs_idna(std::string_view domain) {
  for (unsigned char c : domain) {
    if (c > 0x7F) {
      return true;
    }
  }
  for (std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

// UTS #46 ToASCII, non-transitional, without the strict STD3 and DNS-length rules. Pure ASCII
// without an "xn--" label only needs lower-casing, which the standard allows as a shortcut.
Result<std::string> domain_to_ascii(const std::string& domain) {
  std::string ascii;
  if (!needs_idna(domain)) {
    ascii.reserve(domain.size());
    for (char c : domain) {
      ascii += ascii_lower(c);
    }
  } else {
    // idn2_to_ascii_8z reads a NUL-terminated string, so an embedded NUL would cut the domain
    // short.
    if (domain.find('\0') != std::string::npos) {
      return Error(std::string(k_invalid_domain));
    }
    char* converted = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL) != IDN2_OK) {
      return Error(std::string(k_invalid_domain));
    }
    // Copied before idn2_free releases the library's buffer.
    ascii = converted;
    idn2_free(converted);
  }
  if (ascii.empty()) {
    return Error(std::string(k_invalid_domain));
  }
  for (unsigned char c : ascii) {
    if (is_forbidden_domain_byte(c)) {
      return Error(std::string(k_invalid_domain_character));
    }
  }
  return ascii;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return Error(std::string(k_invalid_ipv6));
    }
    TRY_ASSIGN(auto pieces, parse_ipv6_pieces(input.substr(1, input.size() - 2)));
    return serialise_ipv6(pieces);
  }
  if (kind == HostKind::Opaque) {
    std::string out;
    for (unsigned char c : input) {
      if (is_forbidden_host_byte(c)) {
        return Error(std::string(k_invalid_domain_character));
      }
      // Each byte passes the forbidden check before encoding; '%' is allowed, so existing escapes
      // are kept.
      append_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Decoded before IDNA, so "%41" is checked as 'A' and then lower-cased.
  TRY_ASSIGN(auto ascii, domain_to_ascii(percent_decode(input)));
  if (ends_in_number(ascii)) {
    return parse_ipv4(ascii);
  }
  return ascii;
}

}  // namespace tessaly::url
