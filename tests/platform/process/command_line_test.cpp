#include "platform/process/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessaly::process {
namespace {

TEST(CommandLine, MasksSecretsThenQuotesWords) {
  struct Case {
    Command command;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{.program = "helm", .args = {"upgrade", "--install", "a/b:1.0", "x=y,z@w%"}},
       "helm upgrade --install a/b:1.0 x=y,z@w%"},
      {{.program = "/opt/my tools/helm", .args = {"", "it's", "a\nb", "$HOME"}},
       "'/opt/my tools/helm' '' 'it'\\''s' $'a\\nb' '$HOME'"},
      // Control characters and bytes that are not UTF-8 in ANSI-C quotes, secrets masked first;
      // printable UTF-8 as it is.
      {{.program = "tool",
        .args = {"it's\x1b[0m", "pw\tpw\\", "\x7f\xc2\x85\xff", "müller"},
        .secrets = {"pw"}},
       "tool $'it\\'s\\033[0m' $'***\\t***\\\\' $'\\177\\302\\205\\377' 'müller'"},
      {{.program = "docker",
        .args = {"login", "-p", "s3cr'et", "--pass=s3cr'et;s3cr'et"},
        .secrets = {"s3cr'et", ""}},
       "docker login -p '***' '--pass=***;***'"},
      // Overlapping secrets: each occurrence of each is replaced; nothing of them is left.
      {{.program = "tool", .args = {"abcabc"}, .secrets = {"abc", "bca"}}, "tool '******'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_command_line(c.command), c.expected);
  }
}

TEST(OutcomeStatus, DescribesExitOrSignal) {
  Outcome exited;
  exited.exit_code = 3;
  Outcome killed;
  killed.signal = 9;
  EXPECT_EQ(exited.status_text(), "exit status 3");
  EXPECT_EQ(killed.status_text(), "signal 9 (SIGKILL)");
  EXPECT_FALSE(exited.success());
}

}  // namespace
}  // namespace tessaly::process
