// The vm step of the built binary against the stand-in terraform found on PATH.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "testing/full_install_yaml.h"
#include "testing/stand_in.h"

namespace tessaly {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The key paths use ~, and the test writes those files under the run's private HOME.
const std::string k_vm_config = R"(settings:
  name: demo
  env: test
  ssh:
    user: ubuntu
    public_key:
      path: ~/.ssh/id_ed25519.pub
    private_key:
      path: ~/.ssh/id_ed25519
install_steps: [vm]
)" + testing::full_install_yaml(1, 1, "e2e");

// This fixture adds nothing to E2eTest.
class VmStepE2eTest : public E2eTest {};

TEST_F(VmStepE2eTest, FailedApplyEndsWith65KeepingTheStateAndNoPassword) {
  const std::string password = "e2e-cloud-password-7f3a";
  const auto bin = m_dir->path() / "bin";
  const auto terraform = testing::StandIn::install(bin, "terraform");
  // In this scenario init and plan succeed and plan leaves a tfplan file. apply then writes a
  // partial state and exits with 1. record_env makes each call keep the password variable so it
  // can be checked later.
  terraform.set_scenario(
      {{"record_env", {"VIRTUOZZO_PASSWORD"}},
       {"rules",
        {{{"args", {"init"}}, {"stdout", "initialized\n"}},
         {{"args", {"plan"}}, {"stdout", "planned\n"}, {"write_files", {{"tfplan", "plan"}}}},
         {{"args", {"apply"}},
          {"stderr", "Error: quota exceeded\n"},
          {"write_files", {{"terraform.tfstate", "partial state"}}},
          {"exit", 1}}}}});
  write(m_home / ".ssh" / "id_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 e2e@test\n");
  // The content is not a key, which the test can use because the vm step only needs the file to
  // exist.
  write(m_home / ".ssh" / "id_ed25519", "not read by this step\n");
  write(m_cwd / "vm.yaml", k_vm_config);

  const auto outcome =
      run(k_installer,
          {"--ignore-update", "--state-path", state().native(), "-c", "vm.yaml", "--only", "vm"},
          {{"PATH", bin.native() + ":/usr/bin:/bin"}, {"VIRTUOZZO_PASSWORD", password}});
  // A failed apply ends the run with exit code 65.
  EXPECT_EQ(outcome.exit_code, 65) << outcome.stderr_text;
  // The error names the exit status and the log kept in the state directory.
  EXPECT_THAT(outcome.stderr_text, HasSubstr("Terraform apply failed (exit Some(1)). See log: " +
                                             state().native() + "/terraform-terraform-work-"));
  EXPECT_THAT(outcome.stderr_text, Not(HasSubstr(password)));

  // Found on PATH, and the only trace of the password is the environment it inherits.
  const auto calls = terraform.calls();
  // Three calls, in order: init, plan, apply.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["argv"][0], "terraform");
  // calls[2] is apply, the call that needs the cloud credentials.
  EXPECT_EQ(calls[2]["env"]["VIRTUOZZO_PASSWORD"], password);

  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(state())) {
    const std::string name = entry.path().filename().string();
    // No working directory is left in the state; only its log, under its own prefix, remains.
    EXPECT_FALSE(name.starts_with("terraform-work-")) << name;
    if (name.starts_with("terraform-terraform-work-")) logs.push_back(entry.path());
  }
  ASSERT_EQ(logs.size(), 1u);
  // The log holds every call's stdout and stderr, in call order.
  EXPECT_EQ(slurp(logs[0]), "initialized\nplanned\nError: quota exceeded\n");
  EXPECT_EQ(slurp(state() / "terraform.tfstate"), "partial state");
  struct stat info {};
  ASSERT_EQ(::stat((state() / "terraform.tfstate").c_str(), &info), 0);
  // The kept state file is readable only by its owner.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tessaly
