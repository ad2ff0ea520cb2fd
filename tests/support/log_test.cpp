#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/files.h"
#include "support/time.h"

namespace {
int g_formatted = 0;
struct Counted {};
}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(Counted, fmt::format_context& ctx) const {
    ++g_formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace tessaly::log {
namespace {

constexpr std::string_view k_target = "installer_commons::installer::installer";

std::chrono::system_clock::time_point fixed_time() {
  // 2026-12-13T10:00:05.750Z; the line shows whole seconds only.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      *parse_rfc3339("2026-12-13T10:00:05.750Z"));
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    set_clock(fixed_time);
    set_sink([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { reset_for_tests(); }

  std::vector<std::string> lines;
};

TEST_F(LogTest, GoldenLinePerLevel) {
  set_filter("trace");
  set_color_style(ColorStyle::Never);
  error(k_target, "failed {}", 1);
  warn(k_target, "careful");
  info(k_target, "hello {}", "world");
  debug(k_target, "details");
  trace(k_target, "more");
  const std::vector<std::string> expected = {
      "[2026-12-13T10:00:05Z ERROR installer_commons::installer::installer] failed 1\n",
      "[2026-12-13T10:00:05Z WARN  installer_commons::installer::installer] careful\n",
      "[2026-12-13T10:00:05Z INFO  installer_commons::installer::installer] hello world\n",
      "[2026-12-13T10:00:05Z DEBUG installer_commons::installer::installer] details\n",
      "[2026-12-13T10:00:05Z TRACE installer_commons::installer::installer] more\n",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, ContinuationLinesAreIndentedByFourBlanks) {
  info("tessaly_installer_cli", "first\nsecond\n  third");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[2026-12-13T10:00:05Z INFO  tessaly_installer_cli] first\n    second\n      third\n");
}

TEST_F(LogTest, OutsideTextCannotStartALineOrDriveTheTerminal) {
  set_color_style(ColorStyle::Never);
  const std::string name = "vm-1\n\x1b[2J\r\u009b2J\x9b";
  // A text argument has every control character escaped, its line feeds too; the format's own
  // line breaks stay, as do tabs and characters of several bytes.
  info("a", "\u2713 {} is accessible\n\u2192 next\tstep", name);
  // A message written as it is keeps its line feeds only.
  write(Level::Info, "a", "own\nline " + name);
  // An error's chain: the line breaks of a format of several lines stay, nothing else.
  const Error failure = Error::format("Exit code: {}\nstderr: {}", 1, name).context(name);
  error("a", "failed: {}", failure.shown_chain());
  const std::vector<std::string> expected = {
      "[2026-12-13T10:00:05Z INFO  a] \u2713 vm-1\\n\\u{1b}[2J\\r\\u{9b}2J\\x9b is accessible\n"
      "    \u2192 next\tstep\n",
      "[2026-12-13T10:00:05Z INFO  a] own\n    line vm-1\n    \\u{1b}[2J\\r\\u{9b}2J\\x9b\n",
      "[2026-12-13T10:00:05Z ERROR a] failed: vm-1\\n\\u{1b}[2J\\r\\u{9b}2J\\x9b: Exit code: 1\n"
      "    stderr: vm-1\\n\\u{1b}[2J\\r\\u{9b}2J\\x9b\n",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, ColourWrapsOnlyTheLevelName) {
  set_color_style(ColorStyle::Always);
  warn("a", "m");
  error("a", "m");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[2026-12-13T10:00:05Z \x1b[33mWARN \x1b[0m a] m\n");
  EXPECT_EQ(lines[1], "[2026-12-13T10:00:05Z \x1b[31mERROR\x1b[0m a] m\n");
  EXPECT_EQ(format_line(fixed_time(), Level::Info, "a", "m", true),
            "[2026-12-13T10:00:05Z \x1b[32mINFO \x1b[0m a] m\n");
  EXPECT_EQ(format_line(fixed_time(), Level::Debug, "a", "m", true),
            "[2026-12-13T10:00:05Z \x1b[34mDEBUG\x1b[0m a] m\n");
  EXPECT_EQ(format_line(fixed_time(), Level::Trace, "a", "m", true),
            "[2026-12-13T10:00:05Z \x1b[35mTRACE\x1b[0m a] m\n");
}

// Points standard error at a file for the scope, so that lines take the real write path.
class StderrToFile {
 public:
  StderrToFile() {
    auto file = TempFile::create("log-test-");
    EXPECT_TRUE(file) << file.error().chain();
    m_file.emplace(std::move(*file));
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(m_file->fd(), STDERR_FILENO);
  }
  ~StderrToFile() {
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
  }
  std::string text() const { return read_file(m_file->path()).value_or("<unreadable>"); }

 private:
  std::optional<TempFile> m_file;
  int m_saved = -1;
};

TEST_F(LogTest, AutoStyleHasNoColourWhenStderrIsNotATerminal) {
  set_sink(nullptr);
  set_color_style(ColorStyle::Auto);
  StderrToFile redirect;
  error("a", "plain");
  EXPECT_EQ(redirect.text(), "[2026-12-13T10:00:05Z ERROR a] plain\n");
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  set_sink(nullptr);
  StderrToFile redirect;
  constexpr int k_threads = 8;
  constexpr int k_lines = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < k_threads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < k_lines; ++i) info("a", "thread {} line {}\nsecond part", t, i);
      });
    }
  }
  const std::string text = redirect.text();
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t first = text.find('\n', pos);
    const std::size_t second = text.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_TRUE(text.compare(pos, 36, "[2026-12-13T10:00:05Z INFO  a] threa") == 0)
        << text.substr(pos, second - pos);
    EXPECT_EQ(text.substr(first + 1, second - first), "    second part\n");
    pos = second + 1;
    ++count;
  }
  EXPECT_EQ(count, std::size_t{k_threads * k_lines});
}

TEST_F(LogTest, DisabledLevelDoesNotFormatItsArguments) {
  g_formatted = 0;
  set_filter("warn");
  info("a", "{}", Counted{});
  EXPECT_EQ(g_formatted, 0);
  EXPECT_TRUE(lines.empty());
  warn("a", "{}", Counted{});
  EXPECT_EQ(g_formatted, 1);
  ASSERT_EQ(lines.size(), 1u);
}

struct FilterCase {
  std::string spec;
  std::string target;
  Level level;
  bool enabled;
};

TEST(LogFilterTest, DirectivesDecide) {
  // A bare level applies to every target.
  const FilterCase cases[] = {{"debug", "x", Level::Debug, true},
                              {"debug", "x", Level::Trace, false},
                              {"WARN", "x", Level::Warn, true},
                              {"WARN", "x", Level::Info, false},
                              {"off", "x", Level::Error, false},
                              // Per-target directives with a bare default level.
                              {"info,a::b=trace", "a::b", Level::Trace, true},
                              {"info,a::b=trace", "a::b::c", Level::Trace, true},
                              {"info,a::b=trace", "a::bc", Level::Trace, false},
                              {"info,a::b=trace", "a::bc", Level::Info, true},
                              {"info,a::b=trace", "a", Level::Debug, false},
                              // The longest matching prefix wins, whatever the order.
                              {"a=error,a::b=debug", "a::b::c", Level::Debug, true},
                              {"a::b=debug,a=error", "a::b::c", Level::Debug, true},
                              {"a::b=debug,a=error", "a::x", Level::Warn, false},
                              {"a=trace,a::b=off", "a::b", Level::Error, false},
                              // With directives but no bare level, other targets are off.
                              {"a=trace", "b", Level::Error, false},
                              // A bare target enables everything for it.
                              {"a::b", "a::b", Level::Trace, true},
                              {"a::b", "z", Level::Error, false},
                              // Nothing usable: info. Invalid directives are ignored.
                              {"", "x", Level::Info, true},
                              {"", "x", Level::Debug, false},
                              {"a=loud", "x", Level::Info, true},
                              {"a=loud,debug", "a", Level::Debug, true},
                              {" a = debug , info ", "a", Level::Debug, true},
                              // A later directive for the same target replaces the earlier one.
                              {"a=trace,a=warn", "a", Level::Info, false}};
  for (const auto& c : cases) {
    set_filter(c.spec);
    EXPECT_EQ(enabled(c.level, c.target), c.enabled)
        << "spec '" << c.spec << "' target '" << c.target << "' level "
        << static_cast<int>(c.level);
  }
  reset_for_tests();
}

// What INSTALLER_LOG does, and the warning for a filter that is not used: a typo must not turn
// every line off, the fatal error included.
TEST(LogEnvTest, FilterFromTheEnvironment) {
  constexpr std::array<std::string_view, 2> known = {"tessaly_installer_cli",
                                                     "installer_commons::installer::installer"};
  constexpr std::string_view k_unknown =
      "is neither a log level (off, error, warn, info, debug, trace) nor a directive naming a "
      "log target of the installer";
  constexpr std::string_view k_not_utf8 = "is not valid UTF-8";
  struct Case {
    std::optional<std::string> value;  // nothing: unset
    std::string_view target;
    Level level;
    bool enabled;
    std::string_view rejected;  // the word the warning names; empty: no warning
    std::string_view reason = k_unknown;
  };
  const Case cases[] = {
      {std::nullopt, "anything", Level::Info, true, ""},
      {std::nullopt, "anything", Level::Debug, false, ""},
      // Empty or blank counts as unset.
      {"", "anything", Level::Info, true, ""},
      {"  ", "anything", Level::Debug, false, ""},
      {",", "anything", Level::Info, true, ""},
      {"DEBUG", "anything", Level::Debug, true, ""},
      {"error", "anything", Level::Warn, false, ""},
      {"off", "anything", Level::Error, false, ""},
      // Known targets and their prefixes at a "::".
      {"installer_commons::installer=debug", "installer_commons::installer::installer",
       Level::Debug, true, ""},
      {"installer_commons=trace,warn", "tessaly_installer_cli", Level::Info, false, ""},
      {"tessaly_installer_cli", "tessaly_installer_cli", Level::Trace, true, ""},
      // Not a level nor a known target: the default, info, and a warning naming the word.
      {"warning", "anything", Level::Info, true, "warning"},
      {"degub", "anything", Level::Debug, false, "degub"},
      {"verbose", "anything", Level::Error, true, "verbose"},
      {"debug,installer_commons::instaler=trace", "installer_commons::installer::installer",
       Level::Debug, false, "installer_commons::instaler=trace"},
      {"tessaly_installer_cli=loud", "tessaly_installer_cli", Level::Info, true,
       "tessaly_installer_cli=loud"},
      {"installer_comm=debug", "installer_commons::installer::installer", Level::Debug, false,
       "installer_comm=debug"},
      {"=debug", "anything", Level::Info, true, "=debug"},
      // Not UTF-8: the default, named with its own warning.
      {"debug\xff", "anything", Level::Debug, false, "debug\xff", k_not_utf8},
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv("INSTALLER_LOG", c.value->c_str(), 1);
    } else {
      unsetenv("INSTALLER_LOG");
    }
    const auto warning = init_from_env(known);
    const std::string shown = c.value.value_or("(unset)");
    EXPECT_EQ(enabled(c.level, c.target), c.enabled)
        << "INSTALLER_LOG '" << shown << "' target '" << c.target << "' level "
        << static_cast<int>(c.level);
    if (c.rejected.empty()) {
      EXPECT_EQ(warning, std::nullopt) << shown;
    } else {
      ASSERT_TRUE(warning.has_value()) << shown;
      EXPECT_EQ(*warning, fmt::format("INSTALLER_LOG is not used: '{}' {}; using the level info",
                                      c.rejected, c.reason));
    }
  }
  // A long value is named once, cut to its start and end around one marker: the line stays
  // short, and says why the value is not used.
  const struct {
    std::string value;
    std::string_view reason;
  } long_values[] = {{std::string(100000, 'x'), k_unknown},
                     {"debug," + std::string(100000, 'x'), k_unknown},
                     {std::string(100000, '\xff'), k_not_utf8}};
  for (const auto& c : long_values) {
    setenv("INSTALLER_LOG", c.value.c_str(), 1);
    const auto warning = init_from_env(known);
    ASSERT_TRUE(warning.has_value());
    EXPECT_LT(warning->size(), 400U) << *warning;
    std::size_t markers = 0;
    for (std::size_t at = warning->find("bytes left out"); at != std::string::npos;
         at = warning->find("bytes left out", at + 1)) {
      ++markers;
    }
    EXPECT_EQ(markers, 1U) << *warning;
    EXPECT_TRUE(warning->starts_with("INSTALLER_LOG is not used: '")) << *warning;
    EXPECT_TRUE(warning->ends_with(fmt::format("' {}; using the level info", c.reason)))
        << *warning;
    EXPECT_TRUE(enabled(Level::Info, "anything"));
    EXPECT_FALSE(enabled(Level::Debug, "anything"));
  }
  unsetenv("INSTALLER_LOG");
  reset_for_tests();
}

}  // namespace
}  // namespace tessaly::log
