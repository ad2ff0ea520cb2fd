#include "commons/executors/tasks/kubernetes_provisioning/run_ansible_playbooks.h"

#include <fcntl.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "assets/ansible.h"
#include "commons/config/field_checks.h"
#include "commons/config/harbor_credentials.h"
#include "commons/context/install_context.h"
#include "commons/executors/fingerprint.h"
#include "commons/executors/step_id.h"
#include "commons/executors/tasks/kubernetes_provisioning/ansible_inventory.h"
#include "commons/executors/tasks/kubernetes_provisioning/create_cluster_settings.h"
#include "commons/executors/tasks/kubernetes_provisioning/inventory_checks.h"
#include "commons/executors/tasks/kubernetes_provisioning/playbook_command.h"
#include "commons/ssh/ssh_manager.h"
#include "platform/process/command_line.h"
#include "platform/process/run.h"
#include "support/env.h"
#include "support/files.h"
#include "support/log.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_run_playbooks_target =
    "installer_commons::executors::tasks::kubernetes_provisioning::run_ansible_playbooks";
constexpr std::string_view k_run_playbooks_name = "Provision Kubernetes cluster (RKE2)";
constexpr std::uint64_t k_run_playbooks_seconds = 1800;

// Creates (or truncates) the log before the run, so that a file that cannot be made has its
// own message; ansible-playbook appends to it.
Result<void> create_log_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return Error::from_errno("Failed to open", path.native(), errno);
  return ok();
}

// Removes the run directories that killed runs left in `work_dir` (their inventory holds the
// cluster's join token); the logs beside them stay. A work directory that cannot be listed is
// left to the step, which reports it when it creates its own run directory there.
void remove_leftover_runs(const fs::path& work_dir, const std::string& prefix) {
  auto dirs = find_temp_directories(work_dir, prefix);
  if (!dirs) return;
  for (const fs::path& dir : *dirs) {
    log::info(k_run_playbooks_target, "Removing the run directory of an interrupted run: {}",
              dir.string());
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) {
      log::warn(k_run_playbooks_target,
                "Failed to remove ansible run directory {}: {}. Please delete it manually",
                dir.string(), os_error_text(ec.value()));
    }
  }
}

// What the operator does about a key the agent cannot serve: a PuTTY file is converted with
// puttygen (into a new file beside it, the original kept); for any other key the agent's own
// error says what is wrong.
std::string agent_key_advice(const fs::path& key, const ssh::AgentKeyRefusal& refusal) {
  if (refusal.putty_file) {
    fs::path converted = key;
    if (converted.extension() == ".ppk") converted.replace_extension();
    converted += "_openssh";
    return fmt::format(
        "The SSH private key {} is a PuTTY key file, which the SSH agent for Ansible cannot "
        "serve: convert it with `puttygen {} -O private-openssh-new -o {}` and set "
        "settings.ssh.private_key to the new file",
        key.string(), process::quote_word(key.native()), process::quote_word(converted.native()));
  }
  return fmt::format(
      "The SSH agent for Ansible cannot serve the SSH private key {}: {}. It takes keys in "
      "OpenSSH's format only, decrypted with settings.ssh.private_key_password when encrypted",
      key.string(), refusal.error.display());
}

// The agent's own reading of the key, as the step's start of the agent will do it. A missing key
// file is left to the credentials step's check, which names it.
std::optional<config::ConfigError> agent_key_error(const InstallContext& ctx) {
  if (!ctx.ssh || !ctx.ssh->identity()) return std::nullopt;
  const config::PublicKeyConfig& configured = ctx.ssh->identity()->private_key;
  if (!config::validate_key_path(configured).empty()) return std::nullopt;
  const std::optional<ssh::AgentKeyRefusal> refusal = ctx.ssh->check_agent_key();
  if (!refusal) return std::nullopt;
  log::warn(k_run_playbooks_target, "{}",
            agent_key_advice(expand_tilde(configured.path), *refusal));
  return config::ConfigError::SshPrivateKeyUnusableByAgent{configured.path};
}

// A cloud without control-plane machines: the credentials step would find no master among them.
Result<void> check_master_count(const config::Infrastructure::FullInstall& cloud) {
  if (cloud.vm_config.master_count > 0) return ok();
  return Error(
      "infrastructure.vm_config.master_count is 0: installing RKE2 needs at least one "
      "control-plane machine; set it to 1 or more, or run only the vm step (--only vm)");
}

// The step's own checks whose answer the configuration already holds: the configured
// k8s_installation nodes, taken as the credentials step takes them when no machines were
// provisioned; in a cloud, whose machines come later, their count of control-plane machines and
// the user they all get; the registry user name (when `registry` resolved credentials) and the
// join token. Each failure is logged at warn with the check's message, which names the node, the
// key, the source or INSTALLER_RKE2_TOKEN, never the token, and appended to `errors`.
void add_playbook_input_errors(const InstallContext& ctx, const config::HarborResolution& registry,
                               std::vector<config::ConfigError>& errors) {
  const auto refuse = [&](const Result<void>& checked) {
    if (checked) return;
    log::warn(k_run_playbooks_target, "{}", checked.error().chain());
    errors.emplace_back(config::ConfigError::InvalidConfiguration{});
  };
  if (!ctx.state.vms) {
    const Result<ClusterCredentials> nodes = cluster_credentials_from_config(ctx.config);
    if (nodes) refuse(check_cluster_nodes(*nodes));
  }
  const auto* cloud =
      ctx.config.infrastructure ? ctx.config.infrastructure->full_install() : nullptr;
  if (cloud != nullptr) {
    refuse(check_master_count(*cloud));
    if (ctx.config.settings.ssh) refuse(check_cloud_node_user(ctx.config.settings.ssh->user));
  }
  if (registry && *registry) {
    refuse(check_registry_username(config::resolve_harbor_username(ctx.config.settings.harbor)));
  }
  refuse(check_rke2_token(rke2_token().value));
}

std::string exit_code_text(const process::Outcome& outcome) {
  return outcome.exit_code ? fmt::format("Some({})", *outcome.exit_code) : std::string("None");
}

}  // namespace

AnsiblePlaybookExecutor::AnsiblePlaybookExecutor(std::string playbook_name, std::string playbook,
                                                 AnsiblePlaybookSettings settings)
    : m_playbook_name(std::move(playbook_name)),
      m_playbook(std::move(playbook)),
      m_settings(settings) {}

std::string_view AnsiblePlaybookExecutor::name() const { return k_run_playbooks_name; }

std::string AnsiblePlaybookExecutor::id() const { return to_snake_case(k_run_playbooks_name); }

Result<void> AnsiblePlaybookExecutor::execute(InstallContext& ctx, std::stop_token stop) {
  log::info(k_run_playbooks_target,
            "Starting Ansible playbook execution for Kubernetes provisioning...");
  const fs::path work_dir = ctx.state_dir / "ansible_work";
  const std::string run_prefix = "ansible-work-" + m_playbook_name;
  remove_leftover_runs(work_dir, run_prefix);
  if (!ctx.state.credentials) return Error("Missing cluster credentials in context");
  const ClusterCredentials nodes = *ctx.state.credentials;
  const config::HarborResolution resolved =
      config::resolve_harbor_credentials(ctx.config.settings.harbor);
  if (!resolved) return config::harbor_host_error(resolved.error());
  const std::optional<config::HarborCredentials>& harbor = *resolved;
  if (!harbor) return Error("Missing Harbor configuration");
  ssh::SshManager& ssh = *ctx.ssh;
  Rke2Token token = rke2_token();
  InventorySettings inventory{{}, ssh.known_hosts_path(), std::move(token.value)};
  TRY(check_playbook_inputs(nodes, *harbor, inventory.known_hosts, inventory.rke2_token));
  log::info(k_run_playbooks_target, "Using Harbor registry: {} (username: {})", harbor->host,
            harbor->username);

  if (auto created = create_private_directories(work_dir); !created) {
    return Error::format("Failed to create work directory: {}", created.error().chain());
  }
  Result<TempDir> run_dir = TempDir::create(run_prefix, work_dir);
  if (!run_dir) {
    return Error::format("Failed to create ansible run directory: {}", run_dir.error().chain());
  }
  const std::string run_name = run_dir->path().filename().string();

  ssh::SshResult<fs::path> socket = ssh.start_agent();
  if (!socket) {
    return Error::format("Failed to start ssh-agent for Ansible: {}", socket.error().display());
  }
  TRY(check_agent_socket_path(*socket));
  inventory.agent_socket = *socket;

  if (token.source == Rke2TokenSource::BuiltIn) {
    log::warn(k_run_playbooks_target,
              "Using the built-in RKE2 join token, which every installation without its own "
              "shares: set INSTALLER_RKE2_TOKEN (16-255 characters: a letter, then letters, "
              "digits, \"-\", \"_\", \".\" or \":\") to give the cluster its own");
  }
  const fs::path inventory_path = run_dir->path() / "hosts.ini";
  const SecretString inventory_text =
      build_inventory(nodes.control_plane_nodes, nodes.worker_nodes, inventory);
  if (auto written = write_file_atomic(inventory_path, inventory_text.reveal(), 0600); !written) {
    return Error::format("Failed to write inventory file: {}", written.error().chain());
  }
  log::info(k_run_playbooks_target, "Ansible inventory file created at: {}",
            inventory_path.string());
  const fs::path playbook_path = run_dir->path() / m_playbook_name;
  if (auto written = write_file_atomic(playbook_path, m_playbook, 0600); !written) {
    return Error::format("Failed to write playbook file: {}", written.error().chain());
  }
  const fs::path log_path = work_dir / fmt::format("{}-{}.log", m_playbook_name, run_name);
  if (auto created = create_log_file(log_path); !created) {
    return Error::format("Failed to create log file: {}", created.error().chain());
  }
  log::info(k_run_playbooks_target, "Executing Ansible playbook: {}", playbook_path.string());
  log::info(k_run_playbooks_target, "Logs can be found at: {}", log_path.string());
  log::info(k_run_playbooks_target, "This may take up to 30 minutes...");

  const PlaybookRun run{
      inventory_path, playbook_path, log_path,
      playbook_extra_vars(*harbor, m_playbook_name, ctx.state.rke2_cloud_init_enabled),
      m_settings.time_limit};
  const PlaybookCommand command(run, playbook_environment(*harbor, *socket),
                                std::string(k_run_playbooks_target));
  Result<process::Outcome> outcome = process::run(command.command(), stop);
  if (!outcome) {
    return Error::format("Failed to execute ansible-playbook: {}", outcome.error().chain());
  }
  if (outcome->timed_out) {
    log::error(k_run_playbooks_target, "Ansible playbook execution timed out after 30 minutes!");
    return Error(
        "Ansible playbook execution timed out after 30 minutes. This might indicate network "
        "issues or stuck tasks.");
  }
  if (outcome->cancelled) {
    return Error::format("Ansible playbook execution was interrupted. See log: {}",
                         log_path.string());
  }
  ssh.stop_agent();
  if (outcome->success()) {
    log::info(k_run_playbooks_target, "Ansible playbook executed successfully!");
    log::info(k_run_playbooks_target, "✓ Kubernetes cluster provisioning completed successfully!");
    return ok();
  }
  const std::string code = exit_code_text(*outcome);
  log::error(k_run_playbooks_target, "Ansible playbook execution failed!");
  log::error(k_run_playbooks_target, "Exit code: {}", code);
  log::error(k_run_playbooks_target, "Check the logs at {} for details.", log_path.string());
  return Error::format(
      "Ansible playbook execution failed with exit code: {}. Check the logs at {} for details.",
      code, log_path.string());
}

std::vector<ToolDependency> AnsiblePlaybookExecutor::dependencies() const {
  return {ansible_dependency()};
}

std::uint64_t AnsiblePlaybookExecutor::estimated_duration(const InstallContext& /*ctx*/) const {
  return k_run_playbooks_seconds;
}

std::optional<std::vector<config::ConfigError>> AnsiblePlaybookExecutor::validate(
    const InstallContext& ctx) const {
  std::vector<config::ConfigError> errors;
  // The registry host reaches the nodes' configuration and commands: refused before any step.
  auto resolved = config::resolve_harbor_credentials(ctx.config.settings.harbor);
  if (!resolved) errors.emplace_back(resolved.error());
  // A key the agent cannot serve would end the run here, after the nodes (and in a cloud, the
  // machines) were set up: refused before any step.
  if (auto key = agent_key_error(ctx)) errors.push_back(std::move(*key));
  // So would a cloud without a control plane, or a node, a registry user name or a join token the
  // inventory and extra variables cannot hold.
  add_playbook_input_errors(ctx, resolved, errors);
  if (errors.empty()) return std::nullopt;
  return errors;
}

std::string AnsiblePlaybookExecutor::config_fingerprint(const InstallContext& ctx) const {
  // An invalid host never gets this far: the step's check refuses it first.
  return registry_fingerprint(
      config::resolve_harbor_credentials(ctx.config.settings.harbor).value_or(std::nullopt));
}

std::string registry_fingerprint(const std::optional<config::HarborCredentials>& harbor) {
  FingerprintBuffer buffer;
  if (buffer.presence(harbor.has_value())) {
    buffer.text(harbor->host);
    buffer.text(harbor->username);
  }
  return buffer.finish();
}

ExecutorPtr make_cluster_playbook_executor() {
  return std::make_unique<AnsiblePlaybookExecutor>(
      std::string(k_cluster_playbook_name), std::string(assets::ansible::k_provision_cluster_yml));
}

}  // namespace tessaly
