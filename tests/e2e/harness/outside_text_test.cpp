// Text from outside in the simulated data centre: what a tool or a node prints reaches the
// operator's terminal escaped, so it can neither start a line of its own nor drive the terminal.
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/site.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;

// The control characters the log holds other than its line feeds, each at its offset.
std::string control_characters(const std::string& log) {
  std::string found;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto byte = static_cast<unsigned char>(log[i]);
    const bool c1 = byte == 0xC2 && i + 1 < log.size() &&
                    static_cast<unsigned char>(log[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(log[i + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F || c1) {
      found += fmt::format("{:#x} at {}; ", byte, i);
    }
  }
  return found;
}

using OutsideText = DatacentreTest;

// terraform names every machine with a line break and the sequence that clears the screen; the
// installation goes through and each line that names a machine shows it escaped.
TEST_F(OutsideText, MachineNamesFromTerraformReachTheLogEscaped) {
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  const std::string config = write_config(full_install_config());
  nlohmann::json vms = nlohmann::json::object();
  for (const auto& [name, address] : m_terraform["terraform"]["addresses"].items()) {
    const bool master = name.find("master") != std::string::npos;
    vms[name + "\n\x1b[2J"] = {{"ip", address}, {"role", master ? "master" : "worker"}};
  }
  nlohmann::json scenario = m_terraform;
  // A rule before the model.
  scenario["rules"].push_back(
      {{"args", {"output", "-json"}},
       {"stdout", nlohmann::json({{"all_vms", {{"sensitive", false}, {"value", vms}}}}).dump()}});
  set_tool_scenario("terraform", scenario);

  const RunOutcome outcome = run({"-c", config});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.log;
  const std::string shown = "e2e-master-0\\n\\u{1b}[2J";
  EXPECT_THAT(outcome.log, HasSubstr("  - " + shown + " (Master): 10.213.0.11\n"));
  EXPECT_THAT(outcome.log, HasSubstr("Validating SSH connectivity to " + shown + " (10.213.0.11)"));
  EXPECT_THAT(outcome.log, HasSubstr("\u2713 " + shown + " is accessible via SSH\n"));
  EXPECT_THAT(outcome.log, HasSubstr("  - Master: " + shown + " (10.213.0.11)\n"));
  EXPECT_EQ(control_characters(outcome.log), "");
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, true), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tessaly::e2e
