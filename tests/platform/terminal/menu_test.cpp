// Select and multi-select driven through a real pseudo-terminal.

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/terminal/widgets.h"
#include "testing/pty_fixture.h"

namespace tessaly::terminal {
namespace {

using tessaly::testing::PtyFixture;

const std::vector<std::string> k_letters = {"a", "b", "c", "d"};

// Runs a select on the pty, types `keys` once it is drawn, and returns its result.
Result<std::size_t> run_select(PtyFixture& pty, const std::vector<std::string>& items,
                               std::size_t cursor, std::string_view keys) {
  Terminal terminal(pty.slave(), pty.slave());
  auto done =
      std::async(std::launch::async, [&] { return select(terminal, "Pick one", items, cursor); });
  if (pty.wait_for("? Pick one")) pty.send(keys);
  return done.get();
}

TEST(Select, MovesWrapsAndChoosesWithTheMenuKeys) {
  struct Case {
    std::size_t cursor;
    std::string_view keys;
    std::size_t chosen;
  };
  const std::vector<Case> cases = {
      {2, "\r", 2},                    // opens on the given item
      {0, "\t\t\r", 2},                // Tab: next
      {0, "\x1b[Z ", 3},               // Shift-Tab wraps to the last; Space chooses
      {3, "j\r", 0},                   // j wraps to the first
      {0, "k\x1b[Ak\r", 1},            // k and Up: previous
      {1, "\x1b[B\x1bOB\r", 3},        // Down in both forms
      {1, "\x1bq\x04\x1b[15~x\r", 1},  // Esc, q, Ctrl-D, F5 and other keys do nothing
  };
  for (const auto& c : cases) {
    PtyFixture pty;
    const auto chosen = run_select(pty, k_letters, c.cursor, c.keys);
    ASSERT_TRUE(chosen) << chosen.error().chain() << " keys " << ::testing::PrintToString(c.keys);
    EXPECT_EQ(*chosen, c.chosen) << ::testing::PrintToString(c.keys);
    // Only the report line is left.
    EXPECT_TRUE(pty.wait_for_screen("✔ Pick one · " + k_letters[c.chosen]));
  }
}

TEST(Select, PagesByTheTerminalHeight) {
  std::vector<std::string> items;
  for (int i = 0; i < 40; ++i) items.push_back("item " + std::to_string(i));
  PtyFixture pty(100, 30);  // 28 items a page
  Terminal terminal(pty.slave(), pty.slave());
  auto done =
      std::async(std::launch::async, [&] { return select(terminal, "Pick one", items, 0); });
  ASSERT_TRUE(pty.wait_for("❯ item 0"));
  EXPECT_NE(pty.screen().find("  item 27"), std::string::npos);
  EXPECT_EQ(pty.screen().find("item 28"), std::string::npos);
  pty.send("l");
  ASSERT_TRUE(pty.wait_for("❯ item 28"));
  EXPECT_EQ(pty.screen().find("item 27"), std::string::npos);
  pty.send("\x1b[C");  // past the last page: back to the first
  ASSERT_TRUE(pty.wait_for("❯ item 0"));
  pty.send("h");
  ASSERT_TRUE(pty.wait_for("❯ item 28"));
  pty.resize(100, 12);  // the size is read again for every frame: 10 a page
  pty.send("\x1b[D");
  ASSERT_TRUE(pty.wait_for("❯ item 10"));
  pty.send("\r");
  ASSERT_EQ(done.get(), 10U);
}

TEST(Select, KeepsALongItemOnOneRowAndItsControlsHarmless) {
  const std::vector<std::string> items = {std::string(300, 'x'), "b\x1b]0;title\x07"};
  PtyFixture pty(100, 30);
  Terminal terminal(pty.slave(), pty.slave());
  auto done =
      std::async(std::launch::async, [&] { return select(terminal, "Pick one", items, 0); });
  ASSERT_TRUE(pty.wait_for("? Pick one"));
  pty.send("j");
  // Wrapping would have pushed the second item down and left rows behind.
  EXPECT_TRUE(pty.wait_for_screen("? Pick one\n  " + std::string(98, 'x') +
                                  "\n❯ b\xef\xbf\xbd]0;title\xef\xbf\xbd"));
  pty.send("\r");
  EXPECT_EQ(done.get(), 1U);
}

TEST(Select, RefusesBadArgumentsAndMissingTerminalsWithoutDrawing) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_NONBLOCK), 0);
  PtyFixture pty;
  const int null_in = ::open("/dev/null", O_RDONLY);
  struct Case {
    int in;
    std::vector<std::string> items;
    std::size_t cursor;
    std::string message;
  };
  const std::vector<Case> cases = {
      {pty.slave(), {}, 0, "Cannot choose from an empty list"},
      {pty.slave(), k_letters, 4, "Default index 4 is out of bounds for list of 4 items"},
      {pty.slave(), k_letters, 0, "not a terminal"},
      {null_in, k_letters, 0, "not a terminal"},
  };
  for (const auto& c : cases) {
    Terminal terminal(c.in, out[1]);
    const auto chosen = select(terminal, "Pick one", c.items, c.cursor);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().chain(), c.message);
  }
  Terminal on_null(null_in, pty.slave());
  EXPECT_EQ(multi_select(on_null, "Pick", k_letters).error().chain(),
            "standard input is not a terminal; use --config <file> to run without the "
            "interactive wizard");
  EXPECT_EQ(multi_select(on_null, "Pick", {}).error().chain(), "Cannot choose from an empty list");
  char byte = 0;
  EXPECT_EQ(::read(out[0], &byte, 1), -1) << "a refused widget drew on its output";
  ::close(out[0]);
  ::close(out[1]);
  ::close(null_in);
  EXPECT_EQ(pty.output(), "");
}

TEST(MultiSelect, ReturnsTheToggledItemsInAscendingOrder) {
  struct Case {
    std::string_view keys;
    std::vector<std::size_t> chosen;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"\r", {}, "✔ Pick · "},
      {"jj \x1b[A  k \r", {0, 2}, "✔ Pick · a, c"},  // c, then b on and off, then a
      {" jjjj \r", {}, "✔ Pick · "},                 // wraps back to a: toggled twice
  };
  for (const auto& c : cases) {
    PtyFixture pty;
    Terminal terminal(pty.slave(), pty.slave());
    auto done =
        std::async(std::launch::async, [&] { return multi_select(terminal, "Pick", k_letters); });
    if (pty.wait_for("◯ d")) pty.send(c.keys);
    const auto chosen = done.get();
    ASSERT_TRUE(chosen) << chosen.error().chain();
    EXPECT_EQ(*chosen, c.chosen) << ::testing::PrintToString(c.keys);
    EXPECT_TRUE(
        pty.wait_for_screen(std::string(c.report.substr(0, c.report.find_last_not_of(' ') + 1))));
  }
}

}  // namespace
}  // namespace tessaly::terminal
