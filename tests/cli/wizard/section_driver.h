#pragma once
// Runs a wizard section on its own thread over a real pseudo-terminal and answers it as an
// operator would: wait until a prompt shows its text, then type.

#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/wizard/sections.h"
#include "testing/pty_fixture.h"

namespace tessaly::cli::wizard::test {

// Once `shows` is on the screen, `keys` are typed. Each `shows` must be a text that only the
// awaited prompt draws (a question "? …" or a cursor line "❯ …"), so keys are never typed while
// no prompt holds the terminal. With `at_end`, `shows` must also be the end of the screen: the
// live widget, a menu with those items and no more.
struct Step {
  std::string shows;
  std::string keys;
  bool at_end = false;
};

inline const std::string k_enter = "\r";
inline const std::string k_up = "\x1b[A";
inline const std::string k_down = "\x1b[B";
// Keys that must do nothing in a menu: Escape, q and Ctrl-D.
inline const std::string k_ignored = "\x1bq\x04";

// A menu as drawn: the question, then the items, the cursor's marked.
inline std::string menu(std::string_view question, const std::vector<std::string>& items,
                        std::size_t cursor) {
  std::string text = "? " + std::string(question);
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i == cursor ? "\n❯ " : "\n  ") + items[i];
  }
  return text;
}

// Whether every step's text must end the screen, or only those marked `at_end`.
enum class StepsAtEnd { All, Marked };

class SectionDriver {
 public:
  explicit SectionDriver(StepsAtEnd at_end = StepsAtEnd::All, unsigned short columns = 100)
      : m_at_end(at_end), m_pty(columns) {}

  // Runs `section(io)` and plays the steps; a step whose text never shows hangs up the terminal,
  // which ends the section with an error.
  template <typename Section>
  auto run(Section section, const std::vector<Step>& steps) {
    auto done = std::async(std::launch::async, [&] { return section(m_io); });
    for (const auto& step : steps) {
      if (!m_pty.wait_for(step.shows)) break;
      if (m_at_end == StepsAtEnd::All || step.at_end) {
        const std::string screen = m_pty.screen();
        EXPECT_TRUE(screen.ends_with(step.shows)) << "not the live widget:\n" << screen;
      }
      m_pty.send(step.keys);
    }
    return done.get();
  }

  testing::PtyFixture& pty() { return m_pty; }
  std::string out() const { return m_out.str(); }
  WizardIo& io() { return m_io; }

 private:
  StepsAtEnd m_at_end;
  testing::PtyFixture m_pty;
  terminal::Terminal m_terminal{m_pty.slave(), m_pty.slave()};
  std::ostringstream m_out;
  WizardIo m_io{m_terminal, m_out};
};

}  // namespace tessaly::cli::wizard::test
