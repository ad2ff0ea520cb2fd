/*
 * Checks that resume_command prints a line which, run by a real shell, hands the installer the
 * failed run's state directory and options word for word. Each row gives options, the expected
 * line and whether the line needs $'…' quoting. words_by_shell has bash, and sh where the line
 * allows it, split the line into words, which are compared and then fed to parse_command_line.
 * Values that are not UTF-8 must be refused by that parser with exit code 2, just as the first
 * run's would be.
 */
#include "cli/end_of_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "platform/process/run.h"
#include "support/shown_name.h"
#include "support/text.h"

namespace tessaly::cli {
namespace {

struct ResumeRow {
  const char* name;  // a test name: letters, digits, '_'
  ResumeOptions options;
  // The line as printed after "tessaly-installer-cli ".
  std::string expected;
  // Whether some word holds a control character or bytes that are not UTF-8: only shells that
  // read $'…' (bash) can take the line then.
  bool ansi_c = false;
};

const std::string k_state = "/home/op/.zuvo-installer";
const std::string k_resume = "--continue-installation --state-path ";

// Plain words stay bare, and blanks and shell metacharacters go in single quotes. An inner single
// quote becomes '\'' and an empty value becomes ''. Leading dashes need nothing, because the value
// is joined to its --option=. Control characters and non-UTF-8 bytes use $'…' with three-digit
// octal escapes, so \001 followed by the digit 7 is printed as \0017 and read back as those two
// characters.
const ResumeRow k_rows[] = {
    {"no_option_line_feed_in_state_dir",
     {.state_dir = "/home/op/new\nstate"},
     k_resume + "$'/home/op/new\\nstate'",
     true},
    {"blanks",
     {.state_dir = "/home/op/my state", .harbor_username = "mirror robot"},
     k_resume + "'/home/op/my state' --harbor-username='mirror robot'"},
    {"single_quote",
     {.state_dir = k_state, .bundle = "it's.yaml"},
     k_resume + k_state + " --bundle='it'\\''s.yaml'"},
    {"variable_and_glob",
     {.state_dir = k_state, .harbor_host = "*", .harbor_username = "$HOME"},
     k_resume + k_state + " --harbor-host='*' --harbor-username='$HOME'"},
    {"empty",
     {.state_dir = k_state, .bundle = "", .harbor_username = ""},
     k_resume + k_state + " --bundle='' --harbor-username=''"},
    {"leading_dash",
     {.state_dir = k_state, .bundle = "--help", .harbor_host = "-", .harbor_username = "-robot"},
     k_resume + k_state + " --bundle=--help --harbor-host=- --harbor-username=-robot"},
    {"backslash_and_printable_utf8",
     {.state_dir = "/home/müller/state", .harbor_username = "domain\\robot"},
     k_resume + "'/home/müller/state' --harbor-username='domain\\robot'"},
    {"line_feed",
     {.state_dir = k_state, .bundle = "cata\nlogue.yaml"},
     k_resume + k_state + " --bundle=$'cata\\nlogue.yaml'",
     true},
    {"escape_quote_backslash",
     {.state_dir = k_state, .harbor_username = "\x1b[31m-it's\\red"},
     k_resume + k_state + " --harbor-username=$'\\033[31m-it\\'s\\\\red'",
     true},
    {"tab_and_carriage_return",
     {.state_dir = k_state, .harbor_host = "a\tb\r"},
     k_resume + k_state + " --harbor-host=$'a\\tb\\r'",
     true},
    {"c0_before_digit_del_c1",
     // \001, then the digit 7.
     {.state_dir = k_state, .harbor_username = "\0017\x7f\xc2\x85ü"},
     k_resume + k_state + " --harbor-username=$'\\0017\\177\\302\\205ü'",
     true},
    {"not_utf8",
     {.state_dir = k_state, .bundle = "caf\xe9 \xff.yaml"},
     k_resume + k_state + " --bundle=$'caf\\351 \\377.yaml'",
     true},
};

// Names the row in gtest output instead of printing its raw bytes.
void PrintTo(const ResumeRow& row, std::ostream* out) { *out << row.name; }

class ResumeCommand : public ::testing::TestWithParam<ResumeRow> {};

// The words of the command that follow the program, as `shell` splits them.
std::vector<std::string> words_by_shell(const std::string& shell, const std::string& command) {
  const std::string program = "tessaly-installer-cli ";
  EXPECT_EQ(command.substr(0, program.size()), program);
  process::Command cmd{.program = shell,
                       .args = {"-c", "printf '%s\\0' " + command.substr(program.size())}};
  // Bounds the run so that a shell waiting on input cannot hang the test.
  cmd.time_limit = std::chrono::seconds(30);
  const auto outcome = process::run(cmd);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().chain();
  if (!outcome) return {};
  EXPECT_EQ(outcome->exit_code, 0) << outcome->stderr_text;
  std::vector<std::string> words;
  std::string_view rest = outcome->stdout_text;
  // Splits on NUL. The last word ends with its own NUL, so rest empties after it; a tail without a
  // NUL is taken whole.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return words;
}

// The printed line, run by a shell, gives the installer the state directory and each option
// exactly as the failed run had them, and the log shows the line unchanged.
TEST_P(ResumeCommand, AShellGivesTheInstallerTheRunsOwnValues) {
  const ResumeRow& row = GetParam();
  const ResumeOptions& options = row.options;
  const std::string command = resume_command(options);
  EXPECT_EQ(command, "tessaly-installer-cli " + row.expected);
  // shown_text must leave the line untouched, so the log shows exactly the line to paste.
  EXPECT_EQ(shown_text(command), command);

  std::vector<std::string> expected = {"--continue-installation", "--state-path",
                                       options.state_dir};
  // utf8 stays true only if the state directory and every option that is set are valid UTF-8. It
  // decides below whether the parser must accept or refuse the line.
  bool utf8 = is_valid_utf8(options.state_dir);
  for (const auto& [option, value] :
       {std::pair{"--bundle=", &options.bundle}, std::pair{"--harbor-host=", &options.harbor_host},
        std::pair{"--harbor-username=", &options.harbor_username}}) {
    // Unset options are absent from the printed line, and so also from the expected words.
    if (!*value) continue;
    expected.push_back(option + **value);
    utf8 = utf8 && is_valid_utf8(**value);
  }
  std::vector<std::string> shells = {"bash"};
  // $'…' quoting is a bash form, so sh is tried only on lines that do not use it.
  if (!row.ansi_c) shells.emplace_back("sh");
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell);
    std::vector<std::string> words = words_by_shell(shell, command);
    EXPECT_EQ(words, expected);

    words.insert(words.begin(), "tessaly-installer-cli");
    std::vector<char*> argv;
    // argv points into the strings held by words, so words must not change until parsing is done.
    for (auto& word : words) argv.push_back(word.data());
    // The --state-path word must override the /default/state fallback passed here.
    const ParseResult parsed = parse_command_line(argv, "/default/state");
    if (!utf8) {
      // The command line takes only UTF-8 values, so no run had these: the line carries the
      // bytes, and the parser judges them as it judged the first run's.
      const auto* exit = std::get_if<ParseExit>(&parsed);
      ASSERT_NE(exit, nullptr);
      EXPECT_EQ(exit->code, 2);
      EXPECT_NE(exit->text.find("invalid UTF-8"), std::string::npos) << exit->text;
      continue;
    }
    const auto* exit = std::get_if<ParseExit>(&parsed);
    ASSERT_EQ(exit, nullptr) << exit->text;
    const Cli& cli = std::get<Cli>(parsed);
    EXPECT_TRUE(cli.continue_installation);
    EXPECT_EQ(cli.state_path, options.state_dir);
    EXPECT_EQ(cli.bundle, options.bundle);
    EXPECT_EQ(cli.harbor_host, options.harbor_host);
    EXPECT_EQ(cli.harbor_username, options.harbor_username);
  }
}

// Test names are taken from each row's name, which is why names are limited to letters, digits and
// '_'.
INSTANTIATE_TEST_SUITE_P(Rows, ResumeCommand, ::testing::ValuesIn(k_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::cli
