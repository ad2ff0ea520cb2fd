#include "support/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "support/env.h"
#include "support/shown_name.h"
#include "support/text.h"
#include "support/time.h"

namespace tessaly::log {
namespace {

constexpr int k_off = 0;
// The longest part of an unused INSTALLER_LOG that its warning shows whole.
constexpr std::size_t k_rejected_filter_limit = 120;

struct Directive {
  std::string target;
  int level;
};

struct Filter {
  int default_level = static_cast<int>(Level::Info);
  std::vector<Directive> directives;  // longest target first
};

struct State {
  std::shared_mutex filter_mutex;
  Filter filter;
  std::mutex write_mutex;
  Sink sink;
  std::function<std::chrono::system_clock::time_point()> clock;
  ColorStyle style = ColorStyle::Auto;
};

State& state() {
  static State* s = new State();  // never destroyed: threads may log during exit
  return *s;
}

// The most verbose level any target can reach; anything above is rejected without a lock.
std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
std::atomic<bool> g_has_directives{false};

std::optional<int> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return k_off;
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A later directive for the same target replaces the earlier one.
void add_directive(Filter& filter, std::string_view target, int level) {
  for (auto& directive : filter.directives) {
    if (directive.target == target) {
      directive.level = level;
      return;
    }
  }
  filter.directives.push_back({std::string(target), level});
}

bool target_matches(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  const std::string_view rest = target.substr(prefix.size());
  return rest.empty() || rest.starts_with("::");
}

// Which targets a directive may name: any (no list), or the listed ones and their prefixes.
struct TargetCheck {
  std::optional<std::span<const std::string_view>> known;

  bool accepts(std::string_view target) const {
    return !known || std::any_of(known->begin(), known->end(), [&](std::string_view name) {
      return target_matches(target, name);
    });
  }
};

// A bare target enables every level for it; a filter without any directive is info; with
// directives, a target that none matches is off unless a bare level gives the default. A part
// that is neither a level nor a directive naming an accepted target is ignored, and the first
// such part is stored in `rejected`.
Filter parse_filter(std::string_view spec, const TargetCheck& check,
                    std::optional<std::string>& rejected) {
  Filter filter;
  filter.default_level = k_off;
  bool any = false;
  const auto reject = [&](std::string_view part) {
    if (!rejected) rejected.emplace(part);
  };
  while (!spec.empty()) {
    const std::size_t comma = spec.find(',');
    const std::string_view part = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        filter.default_level = *level;
      } else if (check.accepts(part)) {
        add_directive(filter, part, static_cast<int>(Level::Trace));
      } else {
        reject(part);
        continue;
      }
      any = true;
      continue;
    }
    const std::string_view target = trim(part.substr(0, eq));
    const auto level = parse_level(trim(part.substr(eq + 1)));
    if (target.empty() || !level || !check.accepts(target)) {
      reject(part);
      continue;
    }
    add_directive(filter, target, *level);
    any = true;
  }
  if (!any) return Filter{};
  // Longest first, so the first match is the longest.
  std::stable_sort(
      filter.directives.begin(), filter.directives.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

int level_for(const Filter& filter, std::string_view target) {
  for (const auto& directive : filter.directives) {
    if (target_matches(directive.target, target)) return directive.level;
  }
  return filter.default_level;
}

void install_filter(Filter filter) {
  int max_level = filter.default_level;
  for (const auto& directive : filter.directives) max_level = std::max(max_level, directive.level);
  auto& s = state();
  std::unique_lock lock(s.filter_mutex);
  g_has_directives.store(!filter.directives.empty(), std::memory_order_relaxed);
  g_max_level.store(max_level, std::memory_order_relaxed);
  s.filter = std::move(filter);
}

struct LevelStyle {
  std::string_view name;  // padded to five characters
  std::string_view color;
};

const LevelStyle& style_of(Level level) {
  static constexpr LevelStyle k_styles[] = {
      {"ERROR", "\x1b[31m"}, {"WARN ", "\x1b[33m"}, {"INFO ", "\x1b[32m"},
      {"DEBUG", "\x1b[34m"}, {"TRACE", "\x1b[35m"},
  };
  return k_styles[static_cast<int>(level) - 1];
}

void write_stderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> init_from_env(std::span<const std::string_view> known_targets) {
  // Unset counts as empty, and a filter without a usable directive is info.
  const std::string spec = env_var_bytes("INSTALLER_LOG").value_or("");
  Filter filter;
  std::optional<std::string> rejected;
  std::string_view reason = "is not valid UTF-8";
  if (is_valid_utf8(spec)) {
    filter = parse_filter(spec, TargetCheck{known_targets}, rejected);
    reason =
        "is neither a log level (off, error, warn, info, debug, trace) nor a directive naming a "
        "log target of the installer";
  } else {
    rejected = spec;
  }
  std::optional<std::string> warning;
  if (rejected) {
    // One typo must not silence the run, its fatal error included: the default is used. The
    // word is named once and cut, so that a long value cannot make a long line.
    filter = Filter{};
    warning = fmt::format("INSTALLER_LOG is not used: '{}' {}; using the level info",
                          shown_name(*rejected, k_rejected_filter_limit), reason);
  }
  install_filter(std::move(filter));
  const auto style = env_var("INSTALLER_LOG_STYLE");
  if (style == "always") {
    set_color_style(ColorStyle::Always);
  } else if (style == "never") {
    set_color_style(ColorStyle::Never);
  } else {
    set_color_style(ColorStyle::Auto);
  }
  return warning;
}

void set_filter(std::string_view spec) {
  std::optional<std::string> ignored;
  install_filter(parse_filter(spec, TargetCheck{}, ignored));
}

void set_color_style(ColorStyle style) {
  auto& s = state();
  std::lock_guard lock(s.write_mutex);
  s.style = style;
}

void set_sink(Sink sink) {
  auto& s = state();
  std::lock_guard lock(s.write_mutex);
  s.sink = std::move(sink);
}

void set_clock(std::function<std::chrono::system_clock::time_point()> clock) {
  auto& s = state();
  std::lock_guard lock(s.write_mutex);
  s.clock = std::move(clock);
}

void reset_for_tests() {
  install_filter(Filter{});
  auto& s = state();
  std::lock_guard lock(s.write_mutex);
  s.sink = nullptr;
  s.clock = nullptr;
  s.style = ColorStyle::Auto;
}

bool enabled(Level level, std::string_view target) {
  const int wanted = static_cast<int>(level);
  if (wanted > g_max_level.load(std::memory_order_relaxed)) return false;
  if (!g_has_directives.load(std::memory_order_relaxed)) {
    return true;  // the default level is the maximum
  }
  auto& s = state();
  std::shared_lock lock(s.filter_mutex);
  return wanted <= level_for(s.filter, target);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, bool color) {
  std::string line;
  line.reserve(32 + target.size() + message.size());
  line += '[';
  line += format_rfc3339(std::chrono::floor<std::chrono::seconds>(when), FractionDigits::None);
  line += ' ';
  const LevelStyle& style = style_of(level);
  if (color) line += style.color;
  line += style.name;
  if (color) line += "\x1b[0m";
  line += ' ';
  line += target;
  line += "] ";
  for (const char c : shown_text(message, LineBreaks::Kept)) {
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::lock_guard lock(s.write_mutex);
  const auto now = s.clock ? s.clock() : std::chrono::system_clock::now();
  const bool color = s.style == ColorStyle::Always ||
                     (s.style == ColorStyle::Auto && ::isatty(STDERR_FILENO) == 1);
  const std::string line = format_line(now, level, target, message, color);
  if (s.sink) {
    s.sink(line);
  } else {
    write_stderr(line);
  }
}

}  // namespace tessaly::log
