/*
 * Parses and orders Semantic Versioning versions. parse_version trims white space and leading
 * "v"s, then hands the rest to parse_strict. parse_strict first splits off build metadata at '+',
 * then the pre-release at '-', then the three numbers at dots. Identifier lists go through
 * parse_identifiers, and the ordering compares them with compare_identifiers. All failures come
 * back as Result errors, which parse_version wraps with the input text.
 */
#include "commons/updates/version.h"

#include <charconv>

#include "support/text.h"

namespace tessaly {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && text.find_first_not_of(
                              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                              std::string_view::npos;
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return Error::format("empty {} version number", what);
  if (!is_digits(text)) return Error::format("unexpected character in {} version number", what);
  // Rejects "01" but accepts a lone "0".
  if (text.size() > 1 && text[0] == '0') {
    return Error::format("invalid leading zero in {} version number", what);
  }
  std::uint64_t value = 0;
  // Input is all digits by now, so from_chars fails only on overflow, for example on
  // "18446744073709551616".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Error::format("value of {} version number exceeds u64::MAX", what);
  }
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_without_zero) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty segment comes from a leading, trailing or doubled dot, as in "rc..1" or "rc.".
    if (part.empty()) return Error::format("empty identifier segment in {}", what);
    if (!is_identifier(part)) return Error::format("unexpected character in {}", what);
    // Pre-release parsing passes true, so "rc.01" fails; build metadata passes false, so "b.01" is
    // kept as written.
    if (numeric_without_zero && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return Error::format("invalid leading zero in {} identifier", what);
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

Result<Version> parse_strict(std::string_view text) {
  Version version;
  std::string_view rest = text;
  std::string_view build;
  // The '+' is split off first, so a dash inside build metadata stays there: "1.0.0+b-1" gives
  // build "b-1" and no pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return Error("empty build metadata");
  }
  std::string_view pre;
  // The first dash ends the version core, and later dashes belong to the pre-release: "1.0.0-rc-1"
  // gives pre-release "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return Error("empty pre-release identifier");
  }
  const auto first = rest.find('.');
  const auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) {
    return Error("expected major.minor.patch");
  }
  TRY_ASSIGN(version.major, parse_number(rest.substr(0, first), "major"));
  TRY_ASSIGN(version.minor, parse_number(rest.substr(first + 1, second - first - 1), "minor"));
  TRY_ASSIGN(version.patch, parse_number(rest.substr(second + 1), "patch"));
  if (!pre.empty()) {
    TRY_ASSIGN(version.pre_release, parse_identifiers(pre, "pre-release", true));
  }
  if (!build.empty()) {
    TRY_ASSIGN(version.build, parse_identifiers(build, "build metadata", false));
  }
  return version;
}

// Identifier lists: numeric identifiers by value and below alphanumeric ones, others in ASCII
// order, a shorter list below a longer one that it starts.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool a_num = is_digits(a[i]);
    const bool b_num = is_digits(b[i]);
    if (a_num && b_num) {
      // No leading zeros in pre-release numbers: a longer one is larger. Build metadata may have
      // them, so compare without them.
      const auto strip = [](const std::string& s) {
        // An all-zero identifier such as "000" strips to "0", so it compares by value as zero.
        const auto nz = s.find_first_not_of('0');
        return nz == std::string::npos ? std::string_view("0") : std::string_view(s).substr(nz);
      };
      const auto x = strip(a[i]);
      const auto y = strip(b[i]);
      // After stripping, a longer digit string is the larger number: "9" < "10". This holds at any
      // size, because the digits are never converted to an integer.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
      // Equal values with different zero padding still get a strict order, the padded one higher:
      // "007" > "7". Only identical strings compare equal.
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
      continue;
    }
    // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
  }
  // When one list runs out first, it is the lower one: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() != b.pre_release.empty()) {
    // A release ranks above its pre-releases: "1.0.0" > "1.0.0-rc.1".
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  if (a.build.empty() != b.build.empty()) {
    // Without build metadata a version ranks below one with it: "1.0.0" < "1.0.0+b".
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(a.build, b.build);
}

Result<Version> parse_version(std::string_view text) {
  // Surrounding white space goes first, then any number of leading lower-case 'v's, so " vv1.2.3 "
  // parses as 1.2.3.
  std::string_view trimmed = trim_unicode_whitespace(text);
  while (trimmed.starts_with('v')) trimmed.remove_prefix(1);
  auto parsed = parse_strict(trimmed);
  if (!parsed) {
    // The context quotes `text` as given, before trimming.
    return std::move(parsed.error()).context(fmt::format("invalid semver version: {}", text));
  }
  return parsed;
}

}  // namespace tessaly
