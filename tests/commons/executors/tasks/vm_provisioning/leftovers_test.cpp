// What a killed run left in the state directory, taken over by the next Terraform run: the state
// adopted or dropped by lineage and serial, the run directory removed, or kept when the run has
// to stop (a terraform still at work, a state of another deployment, one that cannot be read).
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/leftovers.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/executors/tasks/vm_provisioning/terraform_run_fixture.h"
#include "support/files.h"
#include "testing/child_process.h"
#include "testing/stand_in.h"

namespace tessaly {
namespace {

using terraform_test::file_mode;
using terraform_test::json;
using terraform_test::TerraformRunTest;
namespace fs = std::filesystem;

std::string state_text(std::string_view lineage, int serial, std::string_view mark = "") {
  return fmt::format(R"({{"version":4,"serial":{},"lineage":"{}","outputs":{{}},"mark":"{}"}})",
                     serial, lineage, mark);
}

// "{left}", "{dir}" and "{saved}" in `text` replaced.
std::string fill(std::string text, const fs::path& dir, const fs::path& saved) {
  const std::pair<std::string, std::string> names[] = {
      {"{left}", (dir / "terraform.tfstate").string()},
      {"{dir}", dir.string()},
      {"{saved}", saved.string()}};
  for (const auto& [name, value] : names) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

class LeftoversTest : public TerraformRunTest {
 protected:
  LeftoversTest() {
    // apply keeps the state it was given, so the saved state after a run is what it started from.
    set_rules({{"apply", {{"write_files", json::object()}}}});
  }

  // A run directory as a killed run leaves it: the password files and, unless absent, a state.
  fs::path leave_run(std::string_view suffix, const std::optional<std::string>& state) {
    const fs::path dir = state_dir() / ("terraform-work-" + std::string(suffix));
    fs::create_directories(dir);
    EXPECT_TRUE(write_file_atomic(dir / "terraform.tfvars", "password = \"pw\"\n"));
    EXPECT_TRUE(write_file_atomic(dir / "tfplan", "plan with secret"));
    if (state) {
      EXPECT_TRUE(write_file_atomic(dir / "terraform.tfstate", *state));
    }
    return dir;
  }

  fs::path saved_path() const { return state_dir() / "terraform.tfstate"; }
};

TEST_F(LeftoversTest, StateIsAdoptedOrDroppedAndTheDirectoryRemovedOrKept) {
  struct Case {
    std::string name;
    std::optional<std::string> saved;
    std::vector<std::optional<std::string>> left;  // one run directory each, in name order
    std::string error;  // empty: the run succeeds; else the exact error, for the last directory
    std::optional<std::string> saved_after;  // what init finds and the run saves
    std::string line;                        // a log line the take-over writes
  };
  const std::string a3 = state_text("lin-a", 3);
  const std::string a5 = state_text("lin-a", 5);
  const std::string a5_other = state_text("lin-a", 5, "other bytes");
  const std::string a7 = state_text("lin-a", 7);
  const std::string b9 = state_text("lin-b", 9);
  const std::string retry = "; repair or delete it, then resume";
  const std::vector<Case> cases = {
      {"nothing saved: adopted",
       std::nullopt,
       {a3},
       "",
       a3,
       "INFO Adopted the Terraform state '{left}' left by an interrupted run (serial 3) as "
       "'{saved}'"},
      {"higher serial: adopted",
       a3,
       {a5},
       "",
       a5,
       "INFO Adopted the Terraform state '{left}' left by an interrupted run (serial 5) as "
       "'{saved}'"},
      {"equal serial: dropped",
       a5,
       {a5_other},
       "",
       a5,
       "INFO The Terraform state '{left}' left by an interrupted run (serial 5) is not newer than "
       "the saved one (serial 5)"},
      {"lower serial: dropped", a5, {a3}, "", a5, ""},
      {"two runs: the newest wins", a3, {a7, a5}, "", a7, ""},
      {"no state: removed",
       a5,
       {std::nullopt},
       "",
       a5,
       "INFO Removing the run directory of an interrupted run: {dir}"},
      {"empty state is none", std::nullopt, {""}, "", std::nullopt, ""},
      {"empty saved state is none", "", {a3}, "", a3, ""},
      {"another lineage",
       a5,
       {b9},
       "The Terraform state '{left}' left by an interrupted run and the saved Terraform state "
       "'{saved}' belong to different deployments (lineage lin-b and lin-a); delete the one that "
       "does not record this installation's machines, then resume",
       a5,
       ""},
      {"not JSON",
       a5,
       {"{\"serial\": 3,"},
       "The Terraform state '{left}' left by an interrupted run cannot be read: syntax error while "
       "parsing object key - unexpected end of input; expected string literal at line 1 column "
       "14" +
           retry,
       a5,
       ""},
      {"no lineage",
       a5,
       {R"({"serial": 3})"},
       "The Terraform state '{left}' left by an interrupted run cannot be read: no \"lineage\" "
       "string" +
           retry,
       a5,
       ""},
      {"negative serial",
       a5,
       {R"({"serial": -1, "lineage": "lin-a"})"},
       "The Terraform state '{left}' left by an interrupted run cannot be read: no \"serial\" "
       "whole number" +
           retry,
       a5,
       ""},
      {"saved state unreadable",
       "[]",
       {a7},
       "The saved Terraform state '{saved}' cannot be read: a JSON array instead of an object" +
           retry,
       "[]",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree("terraform-leftovers");
    m_record.work_dir = tree.path() / "state";
    fs::create_directories(state_dir());
    if (c.saved) {
      ASSERT_TRUE(write_file_atomic(saved_path(), *c.saved));
    }
    std::vector<fs::path> dirs;
    for (std::size_t i = 0; i < c.left.size(); ++i) {
      dirs.push_back(leave_run(fmt::format("left0{}", i), c.left[i]));
    }
    // Not a run directory's name: never touched.
    fs::create_directories(state_dir() / "terraform-work-notes");
    const std::size_t calls_before = m_terraform.calls().size();
    const test::LogCapture log;

    const auto result = provision();
    const auto calls = m_terraform.calls();
    const std::string saved = read_file(saved_path()).value_or("<none>");
    EXPECT_EQ(saved, c.saved_after.value_or("<none>"));
    EXPECT_TRUE(fs::is_directory(state_dir() / "terraform-work-notes"));
    if (!c.line.empty()) {
      EXPECT_EQ(log.count_exact(fill(c.line, dirs.back(), saved_path())), 1u);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().chain();
      ASSERT_EQ(calls.size(), calls_before + 4);
      EXPECT_EQ(calls[calls_before]["files"]["terraform.tfstate"],
                c.saved_after ? json({{"mode", "600"}, {"content", *c.saved_after}}) : json());
      if (c.saved_after) {
        EXPECT_EQ(file_mode(saved_path()), "600");
      }
      EXPECT_EQ(entries("terraform-work-").size(), 1u);  // the notes
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(), fill(c.error, dirs.back(), saved_path()));
    EXPECT_EQ(calls.size(), calls_before);
    // Kept for the operator, the state as it was, the password gone.
    const fs::path& kept = dirs.back();
    EXPECT_EQ(read_file(kept / "terraform.tfstate").value_or("<none>"), c.left.back().value());
    EXPECT_FALSE(fs::exists(kept / "terraform.tfvars"));
    EXPECT_FALSE(fs::exists(kept / "tfplan"));
    EXPECT_TRUE(entries("terraform-terraform-work-").empty()) << "no run was started";
  }
}

TEST_F(LeftoversTest, TerraformStillAtWorkStopsTheRunUntilItEnds) {
  const std::string a5 = state_text("lin-a", 5);
  const std::string a7 = state_text("lin-a", 7);
  fs::create_directories(state_dir());
  ASSERT_TRUE(write_file_atomic(saved_path(), a5));
  const fs::path dir = leave_run("Orphan", a7);

  // An orphaned terraform holding its state's lock: another process, as fcntl locks are per
  // process.
  const auto orphan_tf = testing::StandIn::install(m_tree.path() / "orphan-bin", "terraform");
  orphan_tf.set_scenario(
      {{"rules",
        json::array({json{{"args", json::array()},
                          {"lock_files", json::array({(dir / "terraform.tfstate").string()})},
                          {"hang", true}}})}});
  auto orphan =
      testing::Child::spawn({orphan_tf.program().string(), "apply"}, m_tree.path() / "orphan.log");
  ASSERT_TRUE(orphan.has_value());
  // The lock is held once the call is recorded.
  for (int i = 0; i < 1000 && orphan_tf.calls().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(orphan_tf.calls().size(), 1u);

  auto result = provision();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chain(),
            fmt::format("A terraform process (pid {}) from an interrupted run is still working "
                        "in '{}'; wait for it to finish, then resume",
                        orphan->pid(), dir.string()));
  EXPECT_TRUE(m_terraform.calls().empty());
  EXPECT_EQ(saved_state(), a5);
  // Left as terraform has it: it may still write its state there.
  EXPECT_EQ(read_file(dir / "terraform.tfstate").value_or("<none>"), a7);
  EXPECT_TRUE(fs::exists(dir / "terraform.tfvars"));
  EXPECT_TRUE(fs::exists(dir / "tfplan"));

  orphan->stop();
  result = provision();
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(m_terraform.calls().at(0)["files"]["terraform.tfstate"]["content"], a7);
  EXPECT_EQ(saved_state(), a7);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace tessaly
