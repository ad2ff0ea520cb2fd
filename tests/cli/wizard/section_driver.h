#pragma once
// Runs a wizard section on its own thread over a real pseudo-terminal and answers it as an
// operator would: wait until the live widget shows a text at the bottom of the screen, then type.

#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/wizard/sections.h"
#include "testing/pty_fixture.h"

namespace tessaly::cli::wizard::test {

// Wait until the screen ends with `shows`, then type `keys`.
struct Step {
  std::string shows;
  std::string keys;
};

inline const std::string k_enter = "\r";
inline const std::string k_up = "\x1b[A";
inline const std::string k_down = "\x1b[B";

// A menu as drawn: the question, then the items, the cursor's marked.
inline std::string menu(std::string_view question, const std::vector<std::string>& items,
                        std::size_t cursor) {
  std::string text = "? " + std::string(question);
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i == cursor ? "\n❯ " : "\n  ") + items[i];
  }
  return text;
}

class SectionDriver {
 public:
  // Runs `section(io)` and plays the steps; a step whose text never shows hangs up the terminal,
  // which ends the section with an error.
  template <typename Section>
  auto run(Section section, const std::vector<Step>& steps) {
    auto done = std::async(std::launch::async, [&] { return section(m_io); });
    for (const auto& step : steps) {
      if (!m_pty.wait_for(step.shows)) break;
      const std::string screen = m_pty.screen();
      EXPECT_TRUE(screen.ends_with(step.shows)) << "not the live widget:\n" << screen;
      m_pty.send(step.keys);
    }
    return done.get();
  }

  testing::PtyFixture& pty() { return m_pty; }
  std::string out() const { return m_out.str(); }
  WizardIo& io() { return m_io; }

 private:
  testing::PtyFixture m_pty;
  terminal::Terminal m_terminal{m_pty.slave(), m_pty.slave()};
  std::ostringstream m_out;
  WizardIo m_io{m_terminal, m_out};
};

}  // namespace tessaly::cli::wizard::test
