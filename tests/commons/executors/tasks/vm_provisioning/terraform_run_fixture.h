#pragma once
// The Terraform run's test fixture: a state directory, a key, the cloud record and the stand-in
// terraform with the rules of a run that succeeds.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_run.h"
#include "support/files.h"
#include "testing/log_capture.h"
#include "testing/stand_in.h"
#include "testing/temp_tree.h"

namespace tessaly::terraform_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view k_vms_output =
    R"({"all_vms":{"sensitive":false,"value":{"demo-worker-0":{"ip":"10.0.0.6","role":"worker"},)"
    R"("demo-master-0":{"ip":"10.0.0.5","role":"master","extra":1}}}})";

// Each command prints a line on each stream (output: its JSON on stdout); plan replaces tfplan
// the way a tool that ignores an existing file's mode would; apply writes its state.
inline json base_rules() {
  return {{"init", {{"stdout", "fake init out\n"}, {"stderr", "fake init err\n"}}},
          {"plan",
           {{"stdout", "fake plan out\n"},
            {"stderr", "fake plan err\n"},
            {"remove_files", {"tfplan"}},
            {"write_files", {{"tfplan", "plan with secret"}}}}},
          {"apply",
           {{"stdout", "fake apply out\n"},
            {"stderr", "fake apply err\n"},
            {"write_files", {{"terraform.tfstate", "state-apply"}}}}},
          {"output", {{"stdout", k_vms_output}, {"stderr", "fake output err\n"}}}};
}

inline std::string file_mode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? fmt::format("{:o}", info.st_mode & 0777) : "absent";
}

class TerraformRunTest : public ::testing::Test {
 protected:
  TerraformRunTest() {
    ::umask(022);
    fs::create_directories(m_tree.path() / "keys");
    EXPECT_TRUE(write_file_atomic(m_key, "ssh-ed25519 AAAAC3Nz user@host\n").has_value());
    m_record.work_dir = m_tree.path() / "state";
    m_record.openstack_credentials.auth_url = "https://cloud.example:5000/v3";
    m_record.openstack_credentials.username = "u";
    m_record.openstack_credentials.password = SecretString("pw-secret-1");
    m_record.openstack_credentials.domain_name = "Default";
    m_record.openstack_credentials.tenant_name = "proj";
    m_record.openstack_credentials.network_name = "net1";
    m_record.vm_config = config::VMConfig{1, 1, "va-2-8", "va-8-16", "demo"};
    m_record.ssh_config.user = "ubuntu";
    m_record.ssh_config.public_key.path = m_key;
    m_settings.program = m_terraform.program().string();
    // Far above what the stand-in's apply takes on a loaded machine; a test that lets apply hang
    // sets its own.
    m_settings.apply_time_limit = 30s;
    m_settings.interrupt_grace_period = 1s;
    set_rules({});
  }

  // The base rules with `changes` merged into the rule of each named command.
  void set_rules(const json& changes) {
    json rules = base_rules();
    json list = json::array();
    for (auto& [command, rule] : rules.items()) {
      if (changes.contains(command)) {
        rule.update(changes[command]);
      }
      rule["args"] = {command};
      list.push_back(rule);
    }
    m_terraform.set_scenario({{"record_env", {"PATH"}},
                              {"record_files", {"terraform.tfvars", "tfplan", "terraform.tfstate"}},
                              {"rules", list}});
  }

  Result<ProvisionResult> provision(std::stop_token stop = {}) {
    return run_terraform(m_record, m_settings, std::move(stop));
  }

  fs::path state_dir() const { return m_record.work_dir; }

  // The entries of the state directory whose names start with `prefix`.
  std::vector<fs::path> entries(std::string_view prefix) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state_dir(), ec)) {
      if (entry.path().filename().string().starts_with(prefix)) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  // The run left no run directory and exactly one log; returns the log's text.
  std::string expect_cleaned_up() const {
    EXPECT_TRUE(entries("terraform-work-").empty());
    const auto logs = entries("terraform-terraform-work-");
    EXPECT_EQ(logs.size(), 1u);
    return logs.empty() ? "" : read_file(logs[0]).value_or("<unreadable>");
  }

  std::string saved_state() const {
    return read_file(state_dir() / "terraform.tfstate").value_or("<none>");
  }

  testing::TempTree m_tree{"terraform-run"};
  fs::path m_key = m_tree.path() / "keys" / "id.pub";
  testing::StandIn m_terraform = testing::StandIn::install(m_tree.path() / "bin", "terraform");
  VmProviderRecord m_record;
  TerraformSettings m_settings;
  test::LogCapture m_log;
};

}  // namespace tessaly::terraform_test
