/*
 * Implements contains, startsWith, endsWith and matches over two string arguments, with the
 * receiver text first. Each function checks the count and kinds of its arguments itself and
 * reports no matching overload for any other shape, so mixed kinds fail instead of being
 * converted.
 */
#include "platform/cel/strings.h"

#include <re2/re2.h>

#include "platform/cel/functions.h"

namespace tessaly::cel {
namespace {

bool two_strings(std::span<const Value> a) {
  return a.size() == 2 && a[0].is(Kind::String) && a[1].is(Kind::String);
}

// Maps RE2 error codes to fixed messages, so the error never echoes the pattern; codes not listed
// become "internal error".
std::string_view re2_error_text(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case RE2::ErrorBadCharClass:
      return "invalid character class";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorMissingBracket:
      return "missing ]";
    case RE2::ErrorMissingParen:
      return "missing )";
    case RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case RE2::ErrorTrailingBackslash:
      return "trailing \\";
    case RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize:
      return "invalid repetition size";
    case RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "invalid named capture group";
    case RE2::ErrorPatternTooLarge:
      return "pattern too large";
    default:
      return "internal error";
  }
}

}  // namespace

EvalResult string_contains(std::string_view name, std::span<const Value> a) {
  if (!two_strings(a)) return no_overload(name, a);
  // An empty needle is found at position 0, so contains with "" is always true; startsWith and
  // endsWith behave the same way.
  return Value::boolean(a[0].as_text().find(a[1].as_text()) != std::string::npos);
}

EvalResult string_starts_with(std::string_view name, std::span<const Value> a) {
  if (!two_strings(a)) return no_overload(name, a);
  return Value::boolean(std::string_view(a[0].as_text()).starts_with(a[1].as_text()));
}

EvalResult string_ends_with(std::string_view name, std::span<const Value> a) {
  if (!two_strings(a)) return no_overload(name, a);
  return Value::boolean(std::string_view(a[0].as_text()).ends_with(a[1].as_text()));
}

EvalResult string_matches(std::string_view name, std::span<const Value> a) {
  if (!two_strings(a)) return no_overload(name, a);
  RE2::Options options;
  // Keeps RE2 from logging compile failures.
  options.set_log_errors(false);
  // The pattern is compiled again on every call.
  RE2 re(a[1].as_text(), options);
  if (!re.ok()) {
    return eval_fail(ErrorKind::InvalidArgument, fmt::format("invalid regular expression: {}",
                                                             re2_error_text(re.error_code())));
  }
  // PartialMatch succeeds if the pattern matches anywhere in the text; a whole-string match needs
  // ^ and $ in the pattern.
  return Value::boolean(RE2::PartialMatch(a[0].as_text(), re));
}

}  // namespace tessaly::cel
