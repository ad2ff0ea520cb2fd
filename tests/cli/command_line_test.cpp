/*
 * Tests parse_command_line against exact expected texts for values, defaults, errors, help and
 * version output, and also tests jaro_similarity and scrub_password_argument. Helpers build an
 * argv with a program path in front and pass a fixed default state directory. parse_ok expects a
 * Cli and parse_exit expects a ParseExit. On the other outcome each helper records a test failure
 * and returns an empty value, so the test carries on.
 */
#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::cli {
namespace {

constexpr const char* k_default_state = "/home/op/.zuvo-installer";

// args is taken by value, so the char pointers point into this copy's strings, which live until
// parse_command_line returns.
ParseResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/tessaly-installer-cli");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return parse_command_line(argv, k_default_state);
}

Cli parse_ok(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << "unexpected exit " << exit->code << ": " << exit->text;
    return {};
  }
  return std::get<Cli>(std::move(result));
}

ParseExit parse_exit(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  if (auto* exit = std::get_if<ParseExit>(&result)) return *exit;
  ADD_FAILURE() << "expected an exit";
  return {};
}

// The tail that these usage errors share: a blank line, the usage line and the help hint.
std::string usage_error(const std::string& message) {
  return "error: " + message +
         "\n\nUsage: tessaly-installer-cli [OPTIONS]\n\nFor more information, try '--help'.\n";
}

TEST(CommandLineTest, ValueFormsAndDefaults) {
  const Cli plain = parse_ok({});
  EXPECT_EQ(plain.state_path, k_default_state);
  EXPECT_FALSE(plain.config.has_value());
  EXPECT_FALSE(plain.only.has_value());

  // A separate value, "=", an attached short value and a short "=" must all give the same path.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--config", "c.yaml"},
                                                                {"--config=c.yaml"},
                                                                {"-c", "c.yaml"},
                                                                {"-cc.yaml"},
                                                                {"-c=c.yaml"}}) {
    EXPECT_EQ(parse_ok(args).config, "c.yaml");
  }
  // -qc clusters a flag with a short option whose value is the next argument.
  const Cli cluster = parse_ok({"-qc", "file.yaml", "--state-path", "/tmp/s", "--ignore-update"});
  EXPECT_TRUE(cluster.quiet);
  EXPECT_EQ(cluster.config, "file.yaml");
  EXPECT_EQ(cluster.state_path, "/tmp/s");
  EXPECT_TRUE(cluster.ignore_update);

  // An explicitly empty password is kept as an empty value, unlike an absent option.
  const Cli empty_password = parse_ok({"--harbor-password", ""});
  ASSERT_TRUE(empty_password.harbor_password.has_value());
  EXPECT_TRUE(empty_password.harbor_password->empty());
  EXPECT_FALSE(plain.state_path_given);
  EXPECT_TRUE(cluster.state_path_given);
  // A lone "-" is taken as a value, while "-q" after --config is refused in UsageErrors.
  EXPECT_EQ(parse_ok({"--config", "-"}).config, "-");
}

TEST(CommandLineTest, OnlyValuesKeepOrderAndRepeats) {
  using config::InstallStep;
  using Steps = std::vector<InstallStep>;
  EXPECT_EQ(parse_ok({"--only", "vm,k8s"}).only, Steps({InstallStep::Vm, InstallStep::K8s}));
  EXPECT_EQ(parse_ok({"--only", "vm", "--only", "k8s"}).only,
            Steps({InstallStep::Vm, InstallStep::K8s}));
  EXPECT_EQ(parse_ok({"--only=k8s,vm,kubeconfig,bundle,k8s"}).only,
            Steps({InstallStep::K8s, InstallStep::Vm, InstallStep::Kubeconfig, InstallStep::Bundle,
                   InstallStep::K8s}));
  const Cli resume = parse_ok({"--continue-installation", "--only", "vm"});
  EXPECT_TRUE(resume.continue_installation);
}

TEST(CommandLineTest, InvalidOnlyValues) {
  struct Case {
    std::string value;
    std::string shown;
    std::string tip;
  };
  // Each case gives the raw value, how the error quotes it and the suggested value, if any. "vm,"
  // fails on its empty second item, and the byte 0xFF is quoted as U+FFFD in UTF-8.
  const std::vector<Case> cases = {
      {"K8s", "K8s", "k8s"},
      {"kube", "kube", "kubeconfig"},
      {"apps", "apps", ""},
      {"", "", ""},
      {" vm", " vm", ""},
      {"vm,", "", ""},
      {"v\xff", "v\xEF\xBF\xBD", ""},
  };
  for (const auto& c : cases) {
    const ParseExit exit = parse_exit({"--only", c.value});
    std::string expected =
        "error: invalid value '" + c.shown +
        "' for '--only <ONLY>'\n  [possible values: vm, k8s, kubeconfig, bundle]\n";
    // A tip line appears only for a close value; "apps" gets none, since its score against k8s is
    // only about 0.528.
    if (!c.tip.empty()) expected += "\n  tip: a similar value exists: '" + c.tip + "'\n";
    expected += "\nFor more information, try '--help'.\n";
    EXPECT_EQ(exit.code, 2) << c.value;
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text, expected) << c.value;
  }
}

TEST(CommandLineTest, EmptyStatePathIsRefused) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--state-path="}, {"--state-path", ""}}) {
    const ParseExit exit = parse_exit(args);
    EXPECT_EQ(exit.code, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text,
              "error: invalid value '' for '--state-path <STATE_PATH>': the state directory path "
              "must not be empty\n\nFor more information, try '--help'.\n");
  }
}

// Each argument is 100000 bytes long. The error must stay under 2000 bytes and say that bytes were
// left out, whether the long text is a positional, an option name, an unexpected value or an
// --only value.
TEST(CommandLineTest, LongArgumentsAreCutInErrors) {
  const std::string huge(100000, 'a');
  for (const auto& args : std::vector<std::vector<std::string>>{
           {huge}, {"--" + huge}, {"--quiet=" + huge}, {"--only", huge}}) {
    const ParseExit exit = parse_exit(args);
    EXPECT_EQ(exit.code, 2);
    EXPECT_LT(exit.text.size(), 2000u) << args[0].substr(0, 10);
    EXPECT_THAT(exit.text, testing::HasSubstr("bytes left out"));
  }
}

TEST(CommandLineTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // Covers unknown options with and without a suggestion, repeats under long and short names,
  // --continue-installation with --config in both orders, a value on a flag, invalid UTF-8 and
  // missing values; a missing value gets no usage line.
  const std::vector<Case> cases = {
      {{"--foo"}, usage_error("unexpected argument '--foo' found")},
      {{"--onyl", "vm"},
       "error: unexpected argument '--onyl' found\n\n  tip: a similar argument exists: '--only'\n\n"
       "Usage: tessaly-installer-cli [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"-x"}, usage_error("unexpected argument '-x' found")},
      {{"positional"}, usage_error("unexpected argument 'positional' found")},
      {{"--config", "a", "-c", "b"},
       usage_error("the argument '--config <CONFIG>' cannot be used multiple times")},
      {{"-q", "--quiet"}, usage_error("the argument '--quiet' cannot be used multiple times")},
      {{"--continue-installation", "--config", "c.yaml"},
       usage_error(
           "the argument '--continue-installation' cannot be used with '--config <CONFIG>'")},
      {{"--config", "c.yaml", "--continue-installation"},
       usage_error(
           "the argument '--config <CONFIG>' cannot be used with '--continue-installation'")},
      {{"--quiet=yes"},
       usage_error("unexpected value 'yes' for '--quiet' found; no more were expected")},
      {{"--config", "\xff"}, usage_error("invalid UTF-8 was detected in one or more arguments")},
      {{"--config"},
       "error: a value is required for '--config <CONFIG>' but none was supplied\n\n"
       "For more information, try '--help'.\n"},
      {{"--config", "-q"},
       "error: a value is required for '--config <CONFIG>' but none was supplied\n\n"
       "For more information, try '--help'.\n"},
  };
  for (const auto& c : cases) {
    const ParseExit exit = parse_exit(c.args);
    EXPECT_EQ(exit.code, 2) << c.args[0];
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text, c.text) << c.args[0];
  }
}

TEST(CommandLineTest, HelpAndVersionActWhenMet) {
  const ParseExit help = parse_exit({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_FALSE(help.to_stderr);
  EXPECT_THAT(help.text,
              testing::StartsWith("Installer Wizard CLI - Interactive installation "
                                  "assistant\n\nUsage: tessaly-installer-cli [OPTIONS]\n\n"
                                  "Options:\n  -q, --quiet\n          Run in quiet mode"));
  EXPECT_THAT(help.text, testing::HasSubstr("      --state-path <STATE_PATH>\n"));
  EXPECT_THAT(help.text, testing::HasSubstr(" [default: /home/op/.zuvo-installer]\n"));
  EXPECT_THAT(help.text,
              testing::HasSubstr(
                  "Example: --only vm,k8s [possible values: vm, k8s, kubeconfig, bundle]\n"));
  EXPECT_THAT(help.text, testing::EndsWith("  -V, --version\n          Print version\n"));

  // -V wins even with an unknown option after it, so it acts when it is met; with --foo before
  // --help the unknown option comes first and the exit code is 2.
  const ParseExit version = parse_exit({"-q", "-V", "--foo"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.text, "tessaly-installer-cli 6.45.6\n");
  EXPECT_EQ(parse_exit({"--foo", "--help"}).code, 2);
}

TEST(CommandLineTest, JaroSimilarity) {
  // Two of three characters match, so (2/3 + 2/3 + 1) / 3 = 0.778; two empty strings count as
  // identical, and one empty string scores 0.
  EXPECT_NEAR(jaro_similarity("K8s", "k8s"), 0.778, 0.001);
  EXPECT_NEAR(jaro_similarity("kube", "kubeconfig"), 0.800, 0.001);
  EXPECT_NEAR(jaro_similarity("apps", "k8s"), 0.528, 0.001);
  EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("a", ""), 0.0);
  EXPECT_NEAR(jaro_similarity("martha", "marhta"), 0.944, 0.001);
}

TEST(CommandLineTest, ScrubsPasswordFromArgv) {
  std::vector<std::string> args = {"prog", "--harbor-password", "s3cret", "--harbor-password=abc",
                                   "-q"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  // Both the separate value and the value after "=" are overwritten in place with one asterisk per
  // character, so the strings keep their length; other arguments stay as they were.
  scrub_password_argument(argv);
  EXPECT_STREQ(argv[2], "******");
  EXPECT_STREQ(argv[3], "--harbor-password=***");
  EXPECT_STREQ(argv[4], "-q");
}

}  // namespace
}  // namespace tessaly::cli
