#pragma once
// Runs one wizard section on its own thread over a real pseudo-terminal, typing keys as the
// prompts show up, as an operator would.

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/wizard/sections.h"
#include "testing/pty_fixture.h"

namespace tessaly::cli::wizard::testing {

// Keys, escaped as a terminal sends them.
inline constexpr std::string_view k_up = "\x1b[A";
inline constexpr std::string_view k_down = "\x1b[B";
inline constexpr std::string_view k_enter = "\r";
// Keys that must do nothing in a menu: Escape, q and Ctrl-D.
inline constexpr std::string_view k_ignored = "\x1bq\x04";

// Once `wait` shows on the screen, `keys` are typed. Each `wait` must be a text that only the
// awaited prompt draws (a question "? …" or a cursor line "❯ …"), so keys are never typed while
// no prompt holds the terminal.
// With `at_end`, `wait` must also be the end of the screen: a menu shows those items and no more.
struct Step {
  std::string wait;
  std::string keys;
  bool at_end = false;
};

// The section's result; a prompt that never shows fails the test and hangs up the terminal, which
// ends the section with an error.
template <typename Section>
auto run_section(tessaly::testing::PtyFixture& pty, const std::vector<Step>& steps,
                 Section section) {
  terminal::Terminal terminal(pty.slave(), pty.slave());
  std::ostringstream out;
  WizardIo io{terminal, out};
  auto done = std::async(std::launch::async, [&] { return section(io); });
  for (const auto& step : steps) {
    if (!pty.wait_for(step.wait)) break;
    if (step.at_end) {
      EXPECT_TRUE(pty.screen().ends_with(step.wait)) << pty.screen();
    }
    pty.send(step.keys);
  }
  return done.get();
}

}  // namespace tessaly::cli::wizard::testing
