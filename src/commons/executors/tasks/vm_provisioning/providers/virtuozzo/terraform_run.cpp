/*
 * Carries out one Terraform provisioning run. run_terraform checks the password, prepares the
 * state directory and a fresh run directory, and writes the project files, the tfvars and the
 * saved state into it. It then drives init, plan, apply and output through a CommandRunner and
 * parses the machines from output's stdout. The TerraformWorkspace built from the run directory
 * owns the clean-up, so every early return through TRY still removes the password files and,
 * unless a step kept it, the directory. CommandRunner shares that workspace and decides after each
 * command whether the directory is kept and when the state is copied back.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include "assets/terraform.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/leftovers.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/provisioner.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_command.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_output.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_state.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_workspace.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/tfvars.h"
#include "support/env.h"
#include "support/files.h"
#include "support/log.h"
#include "support/text.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A public key is a line of text; a larger file is not one.
constexpr std::size_t k_public_key_limit = std::size_t{1} << 20;

// The run directory's last component, or "terraform-work" when it is not UTF-8.
std::string run_name(const fs::path& run_dir) {
  std::string name = run_dir.filename().string();
  // The name becomes part of the log file's name: run directory terraform-work-x1 gives
  // terraform-terraform-work-x1.log, and a non-UTF-8 name gives terraform-terraform-work.log.
  return is_valid_utf8(name) ? name : "terraform-work";
}

// The Fd is a temporary, so the descriptor is closed at once; only the emptied file at 0600
// matters here, and a failure reports the errno text.
Result<void> create_log_file(const fs::path& path) {
  // Truncated once here; each command appends to it by path, which keeps the order.
  if (!Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)).valid()) {
    return Error::format("Failed to create terraform log file: {}", os_error_text(errno));
  }
  return ok();
}

// Writes each embedded project file at 0600. The first failure stops the loop and names that file;
// files already written are left for the workspace clean-up.
Result<void> write_project_files(const fs::path& run_dir) {
  for (const auto& file : assets::terraform::k_files) {
    if (auto written = write_file_atomic(run_dir / file.name, file.bytes, 0600); !written) {
      return Error::format("Failed to write {}: {}", file.name, written.error().root_cause());
    }
  }
  return ok();
}

// The key file's text. Only "~" and "~/…" are expanded. A FIFO or another special file is
// refused without being opened for a blocking read.
Result<std::string> read_public_key(const fs::path& configured) {
  // The tilde is expanded before stat, so the error names the path actually tried.
  const fs::path path = expand_tilde(configured);
  struct stat info {};
  // Every stat failure, not only ENOENT, is reported as not found.
  if (::stat(path.c_str(), &info) != 0) {
    return Error::format("SSH public key file not found: {}", path.string());
  }
  // The read is capped at 1 << 20 bytes (1 MiB).
  auto text = read_file(path, k_public_key_limit);
  if (!text) {
    return Error::format("Failed to read SSH public key: {}", text.error().root_cause());
  }
  // compose_tfvars trims Unicode white space from this text and needs it to be valid UTF-8.
  if (!is_valid_utf8(*text)) {
    return Error("Failed to read SSH public key: stream did not contain valid UTF-8");
  }
  return text;
}

// Logs at info, one line each, the settings that go into tfvars, with the password shown as
// asterisks so the log never holds it.
void log_configuration(const config::OpenStackConfig& cloud, const config::VMConfig& vm) {
  const auto info = [](std::string_view line) { log::info(k_terraform_log_target, "{}", line); };
  info("OpenStack Configuration:");
  info(fmt::format("  auth_url: {}", cloud.auth_url));
  info(fmt::format("  username: {}", cloud.username));
  info("  password: ********");
  info(fmt::format("  domain_name: {}", cloud.domain_name));
  info(fmt::format("  tenant_name: {}", cloud.tenant_name));
  info(fmt::format("  network_name: {}", cloud.network_name));
  info(fmt::format("  network_uuid: {}", cloud.network_uuid.to_string()));
  info(fmt::format("  image_uuid: {}", cloud.image_uuid.to_string()));
  info("VM Configuration:");
  info(fmt::format("  master_count: {}", vm.master_count));
  info(fmt::format("  worker_count: {}", vm.worker_count));
  info(fmt::format("  master_flavor: {}", vm.master_flavor));
  info(fmt::format("  worker_flavor: {}", vm.worker_flavor));
  info("✓ Terraform configuration files created");
}

// Runs the commands of one run in its workspace.
class CommandRunner {
 public:
  // Keeps references to call, work_dir and workspace, so all three must outlive the runner; in
  // run_terraform they all live on the same frame.
  CommandRunner(const TerraformCall& call, const fs::path& work_dir, TerraformWorkspace& workspace,
                std::stop_token stop)
      : m_call(call), m_work_dir(work_dir), m_workspace(workspace), m_stop(std::move(stop)) {}

  // Runs `command`; returns its captured stdout or the run's error.
  Result<std::string> run(TerraformCommand command) {
    // Checked before each command, so a stop between commands ends the run without starting the
    // next one.
    if (m_stop.stop_requested()) {
      return terraform_cancelled_error(m_call.log_path);
    }
    // A failure to run terraform at all returns here, before any of the workspace handling below.
    TRY_ASSIGN(process::Outcome outcome, run_terraform_command(command, m_call, m_stop));
    // Runs after every plan, whatever its exit, so a plan file that terraform replaced is set back
    // to 0600.
    if (command == TerraformCommand::Plan) {
      m_workspace.protect_plan();
    }
    // A process that survived SIGKILL may still use the directory, so it is kept and only the
    // password files are taken.
    if (outcome.unreaped) {
      // Still running inside the directory: take the password away, leave the rest to it.
      m_workspace.remove_secret_files();
      m_workspace.keep();
      log::warn(k_terraform_log_target,
                "terraform {} did not end after SIGKILL; its run directory is kept: {}",
                terraform_command_word(command), m_workspace.dir().string());
    } else if (command == TerraformCommand::Apply) {
      // Neither output nor anything after needs the password or the plan.
      m_workspace.remove_secret_files();
      // Runs whether apply succeeded or failed, because the outcome is judged only below. A state
      // that cannot be saved keeps the directory so that its state file survives.
      if (!save_terraform_state(m_workspace.dir(), m_work_dir)) {
        m_workspace.keep();
      }
    }
    // Turns the outcome into stdout on success, or into the run's error naming the log path.
    return terraform_command_result(command, std::move(outcome), m_call.log_path);
  }

 private:
  const TerraformCall& m_call;
  const fs::path& m_work_dir;
  TerraformWorkspace& m_workspace;
  std::stop_token m_stop;
};

}  // namespace

// Order matters. Nothing is created before the password check, leftover runs are taken over before
// this run's directory is created, and the saved state is restored before init runs.
Result<ProvisionResult> run_terraform(const VmProviderRecord& record,
                                      const TerraformSettings& settings, std::stop_token stop) {
  const config::OpenStackConfig& cloud = record.openstack_credentials;
  log::info(k_terraform_log_target, "Starting Terraform VM provisioning...");
  if (cloud.password.empty()) {
    return Error(
        "OpenStack password is not set. Provide it via the `VIRTUOZZO_PASSWORD` environment "
        "variable (loaded from `.env` by the CLI on startup).");
  }
  if (auto made = create_private_directories(record.work_dir); !made) {
    return Error::format("Failed to create terraform working directory: {}",
                         made.error().root_cause());
  }
  TRY(take_over_leftover_runs(record.work_dir));
  auto run_dir = TempDir::create("terraform-work-", record.work_dir);
  if (!run_dir) {
    return Error::format("Failed to create terraform run directory: {}",
                         run_dir.error().root_cause());
  }
  // release() hands removal of the directory from the TempDir to the workspace, whose destructor
  // cleans up on every return below.
  TerraformWorkspace workspace(run_dir->release());
  const fs::path log_path =
      record.work_dir / fmt::format("terraform-{}.log", run_name(workspace.dir()));
  // Created empty before any terraform command, each of which appends to it.
  TRY(create_log_file(log_path));
  log::info(k_terraform_log_target, "Terraform working directory: {}", workspace.dir().string());
  log::info(k_terraform_log_target, "Terraform logs: {}", log_path.string());

  TRY(write_project_files(workspace.dir()));
  TRY_ASSIGN(const std::string public_key, read_public_key(record.ssh_config.public_key.path));
  // The SecretString is a temporary, dropped at the end of this statement once the files are
  // written.
  TRY(workspace.write_secret_files(compose_tfvars(cloud, record.vm_config, public_key).reveal()));
  log_configuration(cloud, record.vm_config);
  TRY(restore_terraform_state(record.work_dir, workspace.dir()));

  const TerraformCall call{settings, workspace.dir(), log_path};
  CommandRunner runner(call, record.work_dir, workspace, std::move(stop));
  TRY(runner.run(TerraformCommand::Init));
  TRY(runner.run(TerraformCommand::Plan));
  TRY(runner.run(TerraformCommand::Apply));
  // Only output's stdout is used; the stdout of init, plan and apply is discarded.
  TRY_ASSIGN(const std::string output, runner.run(TerraformCommand::Output));
  // A parse failure still ends the run with an error, although apply has already run and its state
  // has been saved.
  TRY_ASSIGN(std::vector<ProvisionedVM> vms, parse_all_vms(output));

  log::info(k_terraform_log_target, "✓ Provisioned {} VMs:", vms.size());
  for (const auto& vm : vms) {
    log::info(k_terraform_log_target, "  - {} ({}): {}", vm.name, vm_role_name(vm.role),
              vm.ip_address);
  }
  log::info(k_terraform_log_target, "✓ Terraform VM provisioning completed successfully!");
  // Only vms is set; the optional fields stay empty, which leaves the run data's values as they
  // were.
  ProvisionResult result;
  result.vms = std::move(vms);
  return result;
}

// Each call runs a complete Terraform run from the provider's record and settings.
Result<ProvisionResult> VirtuozzoProvider::provision(std::stop_token stop) const {
  return run_terraform(record(), settings(), std::move(stop));
}

}  // namespace tessaly
