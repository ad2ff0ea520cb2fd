// The Terraform run against the stand-in terraform: what each command is given and sees on disk,
// what is left in the state directory, the failures and how a stopped terraform is ended.
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_run.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/tfvars.h"
#include "commons/executors/tasks/vm_provisioning/terraform_run_fixture.h"
#include "support/files.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/stand_in.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using terraform_test::file_mode;
using terraform_test::TerraformRunTest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A run that succeeds. The test checks each command's arguments, directory, stdin, environment and
// the files it saw, then the log, the saved state and the log lines. A second run with the same
// state directory must start from the state the first one saved.
TEST_F(TerraformRunTest, RunsTheFourCommandsAndKeepsOnlyTheLogAndTheState) {
  const auto result = provision();
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(result->vms,
            (std::vector<ProvisionedVM>{{"demo-master-0", "10.0.0.5", VMRole::Master},
                                        {"demo-worker-0", "10.0.0.6", VMRole::Worker}}));
  // With the fixture's record, neither a Kubernetes API address nor RKE2 cloud-init is set in the
  // result.
  EXPECT_FALSE(result->kube_api_address || result->rke2_cloud_init_enabled);

  // Each entry is one recorded invocation as JSON: argv, cwd, stdin_link, env and the recorded
  // files with their modes.
  const auto calls = m_terraform.calls();
  ASSERT_EQ(calls.size(), 4u);
  const std::vector<std::vector<std::string>> args = {
      {"init"}, {"plan", "-out=tfplan"}, {"apply", "-auto-approve", "tfplan"}, {"output", "-json"}};
  // The run directory is taken from the first call's cwd. It must sit directly in the state
  // directory, compared canonically because the recorded cwd is resolved, and be named
  // "terraform-work-" plus six letters or digits.
  const fs::path run_dir = calls[0]["cwd"].get<std::string>();
  EXPECT_EQ(run_dir.parent_path(), fs::canonical(state_dir()));
  EXPECT_TRUE(
      std::regex_match(run_dir.filename().string(), std::regex("terraform-work-[A-Za-z0-9]{6}")));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto argv = calls[i]["argv"].get<std::vector<std::string>>();
    // Drops argv[0], the program path.
    argv.erase(argv.begin());
    EXPECT_EQ(argv, args[i]);
    EXPECT_EQ(calls[i]["cwd"], run_dir.string());
    // Stdin comes from /dev/null, so terraform cannot wait on a prompt.
    EXPECT_EQ(calls[i]["stdin_link"], "/dev/null");
    EXPECT_EQ(calls[i]["env"]["PATH"], std::getenv("PATH"));  // inherited, nothing overlaid
  }
  // The password files: tfvars and an empty plan at 0600 for plan; the plan terraform wrote made
  // 0600 again for apply; neither left for output.
  const std::string tfvars =
      std::string(compose_tfvars(m_record.openstack_credentials, m_record.vm_config,
                                 "ssh-ed25519 AAAAC3Nz user@host\n")
                      .reveal());
  // A null entry means the file was absent when that call ran. plan sees the composed tfvars and
  // an empty tfplan already at 0600.
  EXPECT_EQ(calls[1]["files"]["terraform.tfvars"], json({{"mode", "600"}, {"content", tfvars}}));
  EXPECT_EQ(calls[1]["files"]["tfplan"], json({{"mode", "600"}, {"content", ""}}));
  // The plan rule removes tfplan and writes a new one, so 600 here means the run sets the mode
  // again after plan, before apply reads the plan.
  EXPECT_EQ(calls[2]["files"]["tfplan"], json({{"mode", "600"}, {"content", "plan with secret"}}));
  EXPECT_EQ(calls[3]["files"]["terraform.tfvars"], nullptr);
  EXPECT_EQ(calls[3]["files"]["tfplan"], nullptr);
  // The first run has no saved state, so init finds none.
  EXPECT_EQ(calls[0]["files"]["terraform.tfstate"], nullptr);

  // The log holds every command's stdout and stderr in order, except output's stdout, which is
  // parsed rather than logged. It is named "terraform-" plus the run directory's name, hence the
  // prefix expect_cleaned_up looks for.
  EXPECT_EQ(expect_cleaned_up(),
            "fake init out\nfake init err\nfake plan out\nfake plan err\nfake apply out\n"
            "fake apply err\nfake output err\n");
  const fs::path log_path = state_dir() / ("terraform-" + run_dir.filename().string() + ".log");
  EXPECT_EQ(file_mode(log_path), "600");
  // apply's state is copied into the state directory at 0600, and the run directory is gone.
  EXPECT_EQ(saved_state(), "state-apply");
  EXPECT_EQ(file_mode(state_dir() / "terraform.tfstate"), "600");

  // The password is masked, the unset UUIDs print as all zeros, and the machines are listed sorted
  // by name.
  const std::vector<std::string> expected_log = {
      "INFO Starting Terraform VM provisioning...",
      "INFO Terraform working directory: " + (state_dir() / run_dir.filename()).string(),
      "INFO Terraform logs: " + log_path.string(),
      "INFO OpenStack Configuration:",
      "INFO   auth_url: https://cloud.example:5000/v3",
      "INFO   username: u",
      "INFO   password: ********",
      "INFO   domain_name: Default",
      "INFO   tenant_name: proj",
      "INFO   network_name: net1",
      "INFO   network_uuid: 00000000-0000-0000-0000-000000000000",
      "INFO   image_uuid: 00000000-0000-0000-0000-000000000000",
      "INFO VM Configuration:",
      "INFO   master_count: 1",
      "INFO   worker_count: 1",
      "INFO   master_flavor: va-2-8",
      "INFO   worker_flavor: va-8-16",
      "INFO ✓ Terraform configuration files created",
      "INFO Running 'terraform init'...",
      "INFO ✓ Terraform initialized",
      "INFO Running 'terraform plan'...",
      "INFO ✓ Terraform plan created",
      "INFO Running 'terraform apply' (this may take up to 15 minutes)...",
      "INFO ✓ Terraform apply completed successfully",
      "INFO Retrieving provisioned VM information...",
      "INFO ✓ Provisioned 2 VMs:",
      "INFO   - demo-master-0 (Master): 10.0.0.5",
      "INFO   - demo-worker-0 (Worker): 10.0.0.6",
      "INFO ✓ Terraform VM provisioning completed successfully!"};
  EXPECT_EQ(m_log.lines(), expected_log);

  // The next run starts from the saved state and saves what its apply leaves.
  set_rules({{"apply", {{"write_files", {{"terraform.tfstate", "state-apply-2"}}}}}});
  // calls() accumulates across runs, so the second run's init is entry 4 and the total is 8. Entry
  // 4 must already see the first run's saved state in its directory.
  ASSERT_TRUE(provision().has_value());
  const auto second = m_terraform.calls();
  ASSERT_EQ(second.size(), 8u);
  EXPECT_EQ(second[4]["files"]["terraform.tfstate"],
            json({{"mode", "600"}, {"content", "state-apply"}}));
  EXPECT_EQ(saved_state(), "state-apply-2");
  EXPECT_EQ(m_log.count("INFO Using the saved Terraform state " +
                        (state_dir() / "terraform.tfstate").string()),
            1u);
}

// A machine's name is terraform's text: kept as it came, shown escaped in the log, where it can
// neither start a line nor drive the terminal.
TEST_F(TerraformRunTest, MachineNamesReachTheLogEscaped) {
  // The name contains a line feed and an escape sequence.
  set_rules({{"output",
              {{"stdout", R"({"all_vms":{"sensitive":false,"value":{"demo-master-0\n\u001b[2J":)"
                          R"({"ip":"10.0.0.5","role":"master"}}}})"}}}});
  const auto result = provision();
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(result->vms,
            (std::vector<ProvisionedVM>{{"demo-master-0\n\x1b[2J", "10.0.0.5", VMRole::Master}}));
  EXPECT_THAT(m_log.lines(), Contains("INFO   - demo-master-0\\n\\u{1b}[2J (Master): 10.0.0.5"));
}

// Each case breaks one step and checks the returned error, the ERROR line logged, the number of
// terraform calls made and what was saved as state.
TEST_F(TerraformRunTest, FailuresEndTheRunAndCleanUp) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // "{log}" stands for the log's path
    std::string error_line;
    std::size_t calls;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"init fails",
       [this] {
         set_rules({{"init", {{"exit", 1}}}});
       },
       "Terraform init failed. See log: {log}",
       "ERROR Terraform init failed (exit Some(1)). See log: {log}", 1, "<none>"},
      {"plan fails",
       [this] {
         set_rules({{"plan", {{"exit", 2}}}});
       },
       "Terraform plan failed. See log: {log}",
       "ERROR Terraform plan failed (exit Some(2)). See log: {log}", 2, "<none>"},
      {"apply killed",
       [this] {
         // Killed by a signal, apply has no exit code, which the log shows as None; the state
         // apply wrote before it died is still saved.
         set_rules({{"apply", {{"kill_self", 9}}}});
       },
       "Terraform apply failed. See log: {log}",
       "ERROR Terraform apply failed (exit None). See log: {log}", 3, "state-apply"},
      {"output fails",
       [this] {
         set_rules({{"output", {{"exit", 1}}}});
       },
       "Failed to retrieve terraform outputs. See log: {log}",
       "ERROR Terraform output failed (exit Some(1)). See log: {log}", 4, "state-apply"},
      {"output garbage",
       [this] {
         // A parse failure gets no separate ERROR line here, so error_line is left empty.
         set_rules({{"output", {{"stdout", "garbage"}}}});
       },
       "Failed to parse terraform output JSON: ", "", 4, "state-apply"},
      {"missing program", [this] { m_settings.program = "tessaly-no-such-terraform"; },
       "Failed to execute terraform init: No such file or directory (os error 2)", "", 0, "<none>"},
      {"missing key", [this] { fs::remove(m_key); },
       "SSH public key file not found: " + m_key.string(), "", 0, "<none>"},
      {"key is a directory",
       [this] {
         // Replacing the key file with a directory makes the read fail after the existence check.
         fs::remove(m_key);
         fs::create_directory(m_key);
       },
       "Failed to read SSH public key: ", "", 0, "<none>"},
      {"key not UTF-8", [this] { ASSERT_TRUE(write_file_atomic(m_key, "\xff\n").has_value()); },
       "Failed to read SSH public key: stream did not contain valid UTF-8", "", 0, "<none>"},
      {"key over 1 MiB",
       [this] {
         // One byte over 1 MiB.
         ASSERT_TRUE(write_file_atomic(m_key, std::string((1 << 20) + 1, 'k')).has_value());
       },
       "Failed to read SSH public key: larger than the limit", "", 0, "<none>"},
  };
  // Every case resets what an earlier case may have changed: a fresh state directory, the key, the
  // program and the base rules. The call count is taken relative to the start because calls()
  // keeps growing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree("terraform-run-case");
    m_record.work_dir = tree.path() / "state";
    fs::remove_all(m_key);
    ASSERT_TRUE(write_file_atomic(m_key, "ssh-ed25519 AAAAC3Nz user@host\n").has_value());
    m_settings.program = m_terraform.program().string();
    set_rules({});
    const std::size_t calls_before = m_terraform.calls().size();
    c.arrange();

    const auto result = provision();
    ASSERT_FALSE(result.has_value());
    const std::string log_text = expect_cleaned_up();
    const auto logs = entries("terraform-terraform-work-");
    const std::string log_path = logs.empty() ? "" : logs[0].string();
    // Replaces the first "{log}", five characters long, with the log's path; that path is empty if
    // no log was found.
    const auto with_log = [&](std::string text) {
      const auto at = text.find("{log}");
      return at == std::string::npos ? text : text.replace(at, 5, log_path);
    };
    EXPECT_THAT(result.error().chain(), StartsWith(with_log(c.error)));
    if (!c.error_line.empty()) {
      EXPECT_THAT(m_log.lines(), Contains(with_log(c.error_line)));
    }
    EXPECT_EQ(m_terraform.calls().size() - calls_before, c.calls);
    // Even when terraform never ran, the log file exists, but it is empty.
    if (c.calls == 0) {
      EXPECT_EQ(log_text, "");
    }
    EXPECT_EQ(saved_state(), c.state);
  }
}

// The directory is made relative to the run directory, so it lands at the state directory's
// terraform.tfstate. The run still succeeds, but the run directory is kept with the only copy of
// the state, and tfvars and tfplan are removed from it.
TEST_F(TerraformRunTest, StateThatCannotBeSavedKeepsTheRunDirectoryWithoutThePassword) {
  // apply puts a directory where the saved state belongs, so it cannot be replaced.
  set_rules({{"apply", {{"make_dirs", {"../terraform.tfstate"}}}}});
  const auto result = provision();
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(result->vms.size(), 2u);

  const auto run_dirs = entries("terraform-work-");
  ASSERT_EQ(run_dirs.size(), 1u);
  EXPECT_EQ(read_file(run_dirs[0] / "terraform.tfstate").value_or("<none>"), "state-apply");
  EXPECT_FALSE(fs::exists(run_dirs[0] / "terraform.tfvars"));
  EXPECT_FALSE(fs::exists(run_dirs[0] / "tfplan"));
  EXPECT_EQ(m_log.count("ERROR Failed to save the Terraform state " +
                        (run_dirs[0] / "terraform.tfstate").string() + " to " +
                        (state_dir() / "terraform.tfstate").string() + ": "),
            1u);
}

// apply hangs and ignores the interrupt, so after the 1s limit it is killed. With reap_limit at 0
// the run cannot confirm that it ended, so the directory is kept and no state is saved.
TEST_F(TerraformRunTest, TerraformLeftBehindKeepsItsDirectoryWithoutThePassword) {
  set_rules({{"apply", {{"hang", true}, {"ignore_interrupt", true}}}});
  m_settings.apply_time_limit = 1s;
  m_settings.reap_limit = 0ms;  // the kill is not waited for
  const auto result = provision();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().chain(), StartsWith("Terraform apply timed out after 15 minutes."));

  const auto run_dirs = entries("terraform-work-");
  ASSERT_EQ(run_dirs.size(), 1u);
  EXPECT_FALSE(fs::exists(run_dirs[0] / "terraform.tfvars"));
  EXPECT_FALSE(fs::exists(run_dirs[0] / "tfplan"));
  EXPECT_EQ(saved_state(), "<none>");  // only saved once terraform is known to be gone
  EXPECT_EQ(m_log.count("WARN terraform apply did not end after SIGKILL; its run directory is "
                        "kept: " +
                        run_dirs[0].string()),
            1u);
}

// An empty password fails before the state directory is even created.
TEST_F(TerraformRunTest, StopsBeforeWritingAnythingWithoutPasswordOrReadableState) {
  m_record.openstack_credentials.password = SecretString("");
  auto result = provision();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chain(),
            "OpenStack password is not set. Provide it via the `VIRTUOZZO_PASSWORD` environment "
            "variable (loaded from `.env` by the CLI on startup).");
  EXPECT_FALSE(fs::exists(state_dir()));

  // A saved state that cannot be read would make terraform forget the machines it records.
  m_record.openstack_credentials.password = SecretString("pw");
  // A directory at the state's path cannot be read as a file. The run must stop with that error
  // before any terraform call, leave the directory in place and leave no run directory.
  fs::create_directories(state_dir() / "terraform.tfstate");
  result = provision();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chain(), "Failed to read the saved Terraform state " +
                                        (state_dir() / "terraform.tfstate").string() +
                                        ": Is a directory (os error 21)");
  EXPECT_TRUE(m_terraform.calls().empty());
  EXPECT_TRUE(fs::is_directory(state_dir() / "terraform.tfstate"));
  expect_cleaned_up();
}

// A link where the saved state belongs, to a file or to nowhere: terraform never runs, and
// nothing is read or written through the link.
TEST_F(TerraformRunTest, ALinkInPlaceOfTheSavedStateStopsTheRunBeforeTerraform) {
  // outside sits next to the state directory, so a link to it points outside the state directory.
  const fs::path saved = state_dir() / "terraform.tfstate";
  const fs::path outside = state_dir().parent_path() / "outside.tfstate";
  fs::create_directories(state_dir());
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "to nowhere" : "to a file");
    fs::remove(saved);
    fs::remove(outside);
    if (!dangling) {
      // For the dangling case outside is left absent.
      ASSERT_TRUE(write_file_atomic(outside, "another deployment's state"));
    }
    fs::create_symlink(outside, saved);
    const auto result = provision();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(), "Failed to read the saved Terraform state " + saved.string() +
                                          ": " + std::string(k_symbolic_link_refused));
    EXPECT_TRUE(m_terraform.calls().empty());
    EXPECT_TRUE(fs::is_symlink(saved));
    // A file behind the link keeps its content, and a missing one stays missing.
    EXPECT_EQ(read_file(outside).value_or("<none>"),
              dangling ? "<none>" : "another deployment's state");
    EXPECT_TRUE(entries("terraform-work-").empty());
  }
}

// apply hangs with one child. interruptible answers the interrupt by logging, writing its own
// state and exiting 1; stubborn ignores the interrupt and must be killed. In every case both
// processes must end, and the state apply left is the one saved.
TEST_F(TerraformRunTest, StoppedApplyIsInterruptedThenKilledAndItsStateSaved) {
  const json interruptible = {{"hang", true},
                              {"children", 1},
                              {"on_interrupt",
                               {{"stderr", "fake interrupted\n"},
                                {"write_files", {{"terraform.tfstate", "state-interrupted"}}},
                                {"exit", 1}}}};
  const json stubborn = {{"hang", true}, {"children", 1}, {"ignore_interrupt", true}};
  struct Case {
    std::string name;
    json apply;
    bool by_stop_request;
    std::string error;
    std::string state;
    bool killed;
  };
  const std::string timed_out =
      "Terraform apply timed out after 15 minutes. This might indicate network issues or stuck "
      "operations. Please check OpenStack dashboard manually. Partial log: ";
  const std::vector<Case> cases = {
      {"time limit, interrupt honoured", interruptible, false, timed_out, "state-interrupted",
       false},
      {"time limit, interrupt ignored", stubborn, false, timed_out, "state-apply", true},
      {"stop request", interruptible, true,
       "Terraform run cancelled. See log: ", "state-interrupted", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    testing::TempTree tree("terraform-run-stop");
    m_record.work_dir = tree.path() / "state";
    set_rules({{"apply", c.apply}});
    const std::size_t calls_before = m_terraform.calls().size();
    std::stop_source stop;
    // The stop-request case gets a 60s limit so that only the stop can end apply; the others time
    // out after 1s.
    m_settings.apply_time_limit = c.by_stop_request ? 60s : 1s;
    // A stand-in that honours the interrupt ends at once; a long grace keeps a busy machine from
    // turning that into a kill.
    m_settings.interrupt_grace_period = c.killed ? 1s : 20s;
    // Polls every 10ms, for up to 10s, until the third call (apply) is recorded, then requests the
    // stop; when the stop is not requested by this case, the loop body never runs.
    std::jthread stopper([&] {
      // Once apply is recorded (it hangs from then on), request the stop.
      for (int i = 0; c.by_stop_request && i < 1000; ++i) {
        if (m_terraform.calls().size() == calls_before + 3) {
          stop.request_stop();
          return;
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = provision(stop.get_token());
    stopper.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().chain(), StartsWith(c.error));
    // Under 20s shows that an honoured interrupt ended the run without waiting out the 20s grace
    // period.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    const auto calls = m_terraform.calls();
    ASSERT_EQ(calls.size(), calls_before + 3);
    const json& apply = calls.back();
    // Both apply and its child must be gone within 2s, so stopping reaches the whole process tree,
    // not just terraform.
    EXPECT_TRUE(testing::process_ends_within(apply["pid"].get<pid_t>(), 2s));
    ASSERT_EQ(apply["children"].size(), 1u);
    EXPECT_TRUE(testing::process_ends_within(apply["children"][0].get<pid_t>(), 2s));

    const std::string log_text = expect_cleaned_up();
    // The interrupt's stderr line reaches the log only when apply handled the interrupt rather
    // than being killed.
    EXPECT_EQ(log_text.find("fake interrupted") != std::string::npos, !c.killed);
    EXPECT_EQ(saved_state(), c.state);
    // Only a time-limit case logs the timeout; a stop request logs its own warning instead.
    EXPECT_EQ(log.count("ERROR Terraform apply timed out after 15 minutes! Partial log: "),
              c.by_stop_request ? 0u : 1u);
    EXPECT_EQ(log.count(c.by_stop_request ? "WARN Stop requested: interrupting terraform apply"
                                          : "WARN Interrupting terraform apply"),
              1u);
    EXPECT_EQ(log.count("WARN terraform apply did not stop within 1s of the interrupt"),
              c.killed ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tessaly
