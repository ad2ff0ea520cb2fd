// What the step tests do not already show of the stand-in: it is found by name on PATH as by its
// path, the first matching rule wins, an unexpected call fails loudly, and stdin and the files
// named by arguments can be recorded.
#include "testing/stand_in.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/child.h"
#include "platform/process/run.h"
#include "testing/temp_tree.h"

namespace tessaly::testing {
namespace {

TEST(StandIn, MatchesRulesAndRecordsCallsWhateverWayItIsStarted) {
  TempTree tree("stand-in");
  const StandIn tool = StandIn::install(tree.path() / "bin", "tool");
  tool.set_scenario({{"record_env", {"STAND_IN_SEEN", "STAND_IN_UNSET"}},
                     {"record_arg_files", {2}},
                     {"record_option_files", {"--values"}},
                     {"record_env_files", {"STAND_IN_FILE"}},
                     {"rules",
                      {{{"args", {"deploy", "--fast"}}, {"stdout", "fast\n"}, {"exit", 3}},
                       {{"args", {"deploy"}}, {"stdout", "slow\n"}, {"read_stdin", true}},
                       {{"args", {"*", "on"}}, {"stdout", "any\n"}, {"exit", 4}}}}});
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string stdout_text;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"tool", {"deploy", "--fast", "x"}, "fast\n", 3},
      {tool.program().string(), {"deploy", "--slow"}, "slow\n", 0},
      {"tool", {"remove"}, "", 99},
      {"tool", {"deploy", "given.ini"}, "slow\n", 0},
      {"tool", {"deploy", "--slow", "--values", "given.ini"}, "slow\n", 0},
      {"tool", {"remove", "on", "x"}, "any\n", 4},
  };
  std::ofstream(tree.path() / "given.ini") << "[all]\n";
  std::ofstream(tree.path() / "env.ini") << "env\n";
  const std::string path = (tree.path() / "bin").string() + ":" + std::getenv("PATH");
  for (const auto& c : cases) {
    // env(1) looks the name up on the PATH it is given, as a started installer would.
    process::Command command{.program = "/usr/bin/env", .args = c.args, .cwd = tree.path()};
    command.args.insert(command.args.begin(), c.program);
    command.env = {{"PATH", path}, {"STAND_IN_SEEN", "yes"}, {"STAND_IN_FILE", "env.ini"}};
    command.env_remove = {"STAND_IN_UNSET"};
    command.stdin_data = SecretString("input");
    const auto outcome = process::run(command);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
    EXPECT_EQ(outcome->stdout_text, c.stdout_text) << c.program;
    EXPECT_EQ(outcome->exit_code, c.exit_code) << outcome->stderr_text;
  }
  const auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0]["argv"], nlohmann::json({"tool", "deploy", "--fast", "x"}));
  EXPECT_EQ(calls[0]["cwd"], std::filesystem::canonical(tree.path()).string());
  EXPECT_EQ(calls[0]["env"],
            nlohmann::json({{"STAND_IN_SEEN", "yes"}, {"STAND_IN_UNSET", nullptr}}));
  EXPECT_FALSE(calls[0].contains("stdin"));
  EXPECT_EQ(calls[1]["stdin"], "input");
  EXPECT_EQ(calls[2]["argv"], nlohmann::json({"tool", "remove"}));
  // A file named by an argument is recorded under that name; a missing one as null.
  // So is a file named by an option's argument or by an environment variable.
  EXPECT_EQ(calls[0]["files"]["--fast"], nullptr);
  EXPECT_EQ(calls[3]["files"]["given.ini"]["content"], "[all]\n");
  EXPECT_FALSE(calls[1]["files"].contains("given.ini"));
  EXPECT_EQ(calls[4]["files"]["given.ini"]["content"], "[all]\n");
  EXPECT_EQ(calls[2]["files"]["env.ini"]["content"], "env\n");
  // Calls carry their start and, when they ran their rule to its end, their end.
  for (const auto& call : calls) {
    EXPECT_TRUE(call["start"].is_number_integer());
  }
  EXPECT_LE(calls[0]["start"], calls[0]["end"]);
  EXPECT_LE(calls[0]["end"], calls[1]["start"]);
  EXPECT_FALSE(calls[2].contains("end")) << "no rule: no end";
}

// A gate holds the call until its hold goes; a SIGINT while held takes the rule's interrupt
// action. Without a hold file the call passes.
TEST(StandIn, HoldsCallsAtAGateUntilReleasedOrInterrupted) {
  TempTree tree("stand-in-gate");
  const StandIn tool = StandIn::install(tree.path() / "bin", "tool");
  tool.set_scenario({{"rules",
                      {{{"args", {"apply"}},
                        {"gate", "tool.apply.{2}"},
                        {"stdout", "applied\n"},
                        {"on_interrupt", {{"stdout", "interrupted\n"}, {"exit", 5}}}}}}});
  const auto gates = tree.path() / "bin" / "gates";
  std::filesystem::create_directories(gates);
  const auto start = [&](const std::string& name) {
    process::Command command{.program = tool.program().string(), .args = {"apply", name}};
    command.cwd = tree.path();
    command.output = process::Output::Capture;
    auto child = process::Child::spawn(command);
    EXPECT_TRUE(child.has_value());
    return std::move(*child);
  };
  const auto wait_reached = [&](const std::string& name) {
    for (int i = 0; i < 2000 && !std::filesystem::exists(gates / (name + ".reached")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::filesystem::exists(gates / (name + ".reached"));
  };

  auto open = start("free");
  const auto passed = open.wait();
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(passed->stdout_text, "applied\n");

  std::ofstream(gates / "tool.apply.released.hold").flush();
  auto released = start("released");
  ASSERT_TRUE(wait_reached("tool.apply.released"));
  std::filesystem::remove(gates / "tool.apply.released.hold");
  const auto after_release = released.wait();
  ASSERT_TRUE(after_release.has_value());
  EXPECT_EQ(after_release->stdout_text, "applied\n");
  EXPECT_EQ(after_release->exit_code, 0);

  std::ofstream(gates / "tool.apply.stopped.hold").flush();
  auto stopped = start("stopped");
  ASSERT_TRUE(wait_reached("tool.apply.stopped"));
  ::kill(stopped.pid(), SIGINT);
  const auto after_interrupt = stopped.wait();
  ASSERT_TRUE(after_interrupt.has_value());
  EXPECT_EQ(after_interrupt->stdout_text, "interrupted\n");
  EXPECT_EQ(after_interrupt->exit_code, 5);
}

}  // namespace
}  // namespace tessaly::testing
