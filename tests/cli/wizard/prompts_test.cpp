// The wizard's prompts driven through a real pseudo-terminal.

#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/wizard/prompts.h"
#include "testing/pty_fixture.h"

namespace tessaly::cli::wizard {
namespace {

using tessaly::testing::PtyFixture;

// A closed set that select_from_list returns as the value itself, not as its index or label.
enum class Mode { Existing, Cloud };

std::string_view mode_label(Mode mode) { return mode == Mode::Existing ? "Existing" : "Cloud"; }

// Brings every prompt's result to one string so the cases share a type. Secrets are revealed, Mode
// prints through its label, and integers and bool go through std::to_string, so true shows as "1"
// and false as "0".
template <typename T>
std::string shown(const Result<T>& result) {
  if (!result) return "error: " + result.error().chain();
  if constexpr (std::is_same_v<T, std::string>) {
    return *result;
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return result->to_string();
  } else if constexpr (std::is_same_v<T, SecretString>) {
    return std::string(result->reveal());
  } else if constexpr (std::is_same_v<T, Mode>) {
    return std::string(mode_label(*result));
  } else {
    return std::to_string(*result);
  }
}

// The prompt returns its shown result; each step waits for a text and then types keys. answer is
// the returned value, and report is the line the screen must show once the prompt is done.
struct Case {
  std::string name;
  std::function<std::string(Terminal&)> prompt;
  // Wait for the text, then type the keys.
  std::vector<std::pair<std::string, std::string>> steps;
  std::string answer;
  std::string report;
};

// Five DEL bytes erase a refused answer of up to five characters, such as "70000" or "True",
// before the new answer is typed.
const std::string k_bs5 = "\x7f\x7f\x7f\x7f\x7f";

TEST(WizardPrompts, AnswerRefuseAndReport) {
  const Uuid offered = *Uuid::parse("0F2E9C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6");
  const std::vector<Mode> modes = {Mode::Existing, Mode::Cloud};
  // Worked traces. For Workers, "x" is refused, one DEL removes it and "012" is taken: the result
  // is 12 but the report shows "012" as typed. Without an offer, the password prompt refuses two
  // empty Enters before "new". In the Bundle list, Up from the first "x" reaches the last item,
  // which is also "x".
  const std::vector<Case> cases = {
      {"u16 refuses then takes the default",
       [](Terminal& t) { return shown(prompt_u16(t, "SSH port", 22)); },
       {{"? SSH port [22]", "70000\r"}, {"✗ '70000' is too large (at most 65535)", k_bs5 + "\r"}},
       "22",
       "✔ SSH port · 22"},
      {"count takes a typed number",
       [](Terminal& t) { return shown(prompt_count(t, "Workers", 3)); },
       {{"? Workers [3]", "x\r"},
        {"✗ 'x' is not a whole number",
         "\x7f"
         "012\r"}},
       "12",
       "✔ Workers · 012"},
      {"uuid shows the parser's reason",
       [&](Terminal& t) { return shown(prompt_uuid(t, "Project", offered)); },
       {{"? Project [0f2e9c4a-1b2c-4d5e-8f90-a1b2c3d4e5f6]", "abc\r"},
        {"✗ invalid length: expected 32, 36, 38 or 45 characters, found 3", "\x7f\x7f\x7f\r"}},
       "0f2e9c4a-1b2c-4d5e-8f90-a1b2c3d4e5f6",
       "✔ Project · 0f2e9c4a-1b2c-4d5e-8f90-a1b2c3d4e5f6"},
      {"text offers its default",
       [](Terminal& t) { return shown(prompt_text(t, "User", "root")); },
       {{"? User [root]", "\r"}},
       "root",
       "✔ User · root"},
      {"text takes the answer as typed",
       [](Terminal& t) { return shown(prompt_text(t, "Name", std::nullopt)); },
       {{"? Name", " a b \r"}},
       " a b ",
       "✔ Name ·  a b"},
      {"text without an offer answers empty",
       [](Terminal& t) { return shown(prompt_text(t, "Env", "")); },
       {{"? Env", "\r"}},
       "",
       "✔ Env ·"},
      {"true/false is exact",
       [](Terminal& t) { return shown(prompt_bool(t, "TLS", false)); },
       {{"? TLS [false]", "True\r"},
        {"✗ provided string was not `true` or `false`", k_bs5 + "true\r"}},
       "1",
       "✔ TLS · true"},
      {"password keeps the offered secret",
       [](Terminal& t) { return shown(prompt_password(t, "Password", SecretString("old"))); },
       {{"? Password [hidden; Enter keeps the current value]", "\r"}},
       "old",
       "✔ Password · ********"},
      {"password without an offer asks again",
       [](Terminal& t) { return shown(prompt_password(t, "Password", SecretString())); },
       {{"? Password", "\r\rnew\r"}},
       "new",
       "✔ Password · ********"},
      {"a list of texts returns the text",
       [](Terminal& t) {
         // Duplicate labels are allowed; the result is the text, so it cannot tell which "x" was
         // picked.
         return shown(select_from_list(t, "Bundle", {"x", "y", "x"}));
       },
       {{"❯ x", "\x1b[A\r"}},
       "x",
       "✔ Bundle · x"},
      {"a closed set returns the value",
       [&](Terminal& t) {
         // Default index 1 starts the cursor on Cloud; k moves it to Existing, and the space key
         // confirms the choice instead of Enter.
         return shown(select_from_list(t, "Mode", std::span<const Mode>(modes), 1, mode_label));
       },
       {{"❯ Cloud", "k "}},
       "Existing",
       "✔ Mode · Existing"},
      {"confirmation at the key",
       [](Terminal& t) { return shown(prompt_confirm(t, "Create with these settings?", true)); },
       {{"? Create with these settings? (Y/n)", "n"}},
       "0",
       "✔ Create with these settings? · no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyFixture pty;
    Terminal terminal(pty.slave(), pty.slave());
    // The prompt blocks on the slave side, so it runs on another thread while this one types on
    // the master. c and terminal are captured by reference and stay alive because done.get() waits
    // for the thread.
    auto done = std::async(std::launch::async, [&] { return c.prompt(terminal); });
    for (const auto& [text, keys] : c.steps) {
      if (!pty.wait_for(text)) break;
      pty.send(keys);
    }
    EXPECT_EQ(done.get(), c.answer);
    // The report is checked on the rendered screen after the prompt has returned.
    EXPECT_TRUE(pty.wait_for_screen(c.report));
    // The password typed in one case, "new", must never show in anything the pseudo-terminal
    // recorded.
    EXPECT_EQ(pty.history().find("new"), std::string::npos);
  }
}

TEST(WizardPrompts, ListChecksComeBeforeTheTerminal) {
  // Both descriptors are -1. The list checks must fail before the terminal is touched, while the
  // text prompt, which needs the terminal, reports "not a terminal".
  Terminal none(-1, -1);
  EXPECT_EQ(shown(select_from_list(none, "Bundle", {})), "error: Cannot choose from an empty list");
  // Index 3 in a list of 3 is one past the last valid index, 2.
  EXPECT_EQ(shown(select_from_list(none, "Bundle", {"a", "b", "c"}, 3)),
            "error: Default index 3 is out of bounds for list of 3 items");
  EXPECT_EQ(shown(prompt_text(none, "Name", std::nullopt)), "error: not a terminal");
}

}  // namespace
}  // namespace tessaly::cli::wizard
