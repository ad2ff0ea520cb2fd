/*
 * Reads a tool's version and checks it against a minimum. probe_tool_version runs the tool with
 * its version arguments under the probe limits. It takes the first "x.y.z" found in stdout, or
 * failing that in stderr. version_satisfies parses both texts into numeric parts, requires exactly
 * three parts on each side, and compares them part by part, major first.
 */
#include "commons/executors/tasks/dependency/version_probe.h"

#include <re2/re2.h>

#include <cstdint>
#include <vector>

#include "commons/executors/tasks/dependency/dependency_log.h"
#include "platform/process/run.h"
#include "support/text.h"

namespace tessaly {
namespace {

// Reads one "."-piece as u32: an optional "+", then ASCII digits; the first fault decides.
Result<std::uint32_t> parse_part(std::string_view piece) {
  // "" fails as an empty piece, "+" and "-5" fail as invalid digits, and "+7" reads as 7.
  if (piece.empty()) {
    return Error("cannot parse integer from empty string");
  }
  std::string_view digits = piece;
  if (digits.front() == '+' || digits.front() == '-') {
    if (digits.size() == 1 || digits.front() == '-') {
      return Error("invalid digit found in string");
    }
    digits.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return Error("invalid digit found in string");
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check after each digit stops growth beyond 2^32-1. "4294967296" fails with "too large",
    // while "4294967295" passes.
    if (value > UINT32_MAX) {
      return Error("number too large to fit in target type");
    }
  }
  return static_cast<std::uint32_t>(value);
}

// All parts of a version text, or the error of the first piece that cannot be read.
Result<std::vector<std::uint32_t>> parse_version(std::string_view text) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('.', start);
    // When no further dot exists, end is npos and substr takes the rest of the text. "1..2" fails
    // on its empty middle piece.
    TRY_ASSIGN(std::uint32_t part, parse_part(text.substr(start, end - start)));
    parts.push_back(part);
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

long whole_seconds(std::chrono::milliseconds duration) {
  // Rounds up, so 30000 ms gives 30 and 1 ms gives 1.
  return static_cast<long>((duration.count() + 999) / 1000);
}

}  // namespace

std::optional<std::string> extract_version(std::string_view text) {
  // The "v" sits outside the capture, so "tool v1.22.3-rc1" yields "1.22.3". Only the first
  // three-part match is used.
  static const RE2 pattern(R"(v?(\p{Nd}+\.\p{Nd}+\.\p{Nd}+))");
  std::string version;
  if (RE2::PartialMatch(text, pattern, &version)) {
    return version;
  }
  return std::nullopt;
}

Result<std::string> probe_tool_version(const ToolDependency& tool,
                                       const ToolInstallSettings& settings,
                                       const std::stop_token& stop) {
  process::Command command;
  command.program = tool.name;
  command.args = tool.version_args;
  command.capture_limit = settings.probe_output_cap;
  command.time_limit = settings.probe_timeout;
  // The grace period never exceeds the probe timeout itself.
  command.grace_period = std::min(settings.install_kill_grace, settings.probe_timeout);
  command.log_target = std::string(k_dependency_log_target);
  auto outcome = process::run(command, stop);
  if (!outcome) {
    // A start failure is the OS text alone.
    int err = outcome.error().os_error();
    return err != 0 ? Error(os_error_text(err)).set_os_error(err) : outcome.error();
  }
  if (outcome->cancelled) {
    return Error::format("'{}' was cancelled", tool.name);
  }
  if (outcome->timed_out) {
    return Error::format("'{}' did not exit within {} seconds", tool.name,
                         whole_seconds(settings.probe_timeout));
  }
  std::string out = utf8_lossy(outcome->stdout_text);
  std::string err = utf8_lossy(outcome->stderr_text);
  // stdout is searched before stderr, and the first match wins.
  for (const std::string* text : {&out, &err}) {
    if (std::optional<std::string> version = extract_version(*text)) {
      log::debug(k_dependency_log_target, "Extracted version '{}' for {}", *version, tool.name);
      return *version;
    }
  }
  return Error::format("Could not parse version from output.\nStdout: {}\nStderr: {}", out, err);
}

Result<void> version_satisfies(std::string_view installed, std::string_view required,
                               std::string_view tool_name) {
  auto have = parse_version(installed);
  if (!have) {
    return Error::format("Failed to parse installed version '{}': {}", installed,
                         have.error().message());
  }
  auto want = parse_version(required);
  if (!want) {
    return Error::format("Failed to parse required version '{}': {}", required,
                         want.error().message());
  }
  // Both texts must have exactly three parts. "1.2" against "1.2.0" fails here rather than being
  // compared.
  if (have->size() != 3 || want->size() != 3) {
    return Error::format(
        "Version format error: expected 3 parts (major.minor.patch), got installed: {} parts, "
        "required: {} parts",
        have->size(), want->size());
  }
  // Vectors compare element by element, so "1.10.0" satisfies "1.9.0" because 10 > 9, although the
  // text "1.10.0" sorts before "1.9.0".
  if (*have < *want) {
    return Error::format("Version requirement not met for '{}': installed '{}' < required '{}'",
                         tool_name, installed, required);
  }
  return ok();
}

}  // namespace tessaly
