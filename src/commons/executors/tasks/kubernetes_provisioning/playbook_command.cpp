/*
 * Builds what one ansible-playbook run receives: the extra variables as JSON, the environment
 * additions and the process::Command. The registry password travels only in the HARBOR_PASSWORD
 * environment entry, never in the JSON. PlaybookCommand lists the password among the command's
 * secrets and wipes every copy it holds in its destructor, which is why copying is deleted.
 */
#include "commons/executors/tasks/kubernetes_provisioning/playbook_command.h"

#include <nlohmann/json.hpp>

#include "support/secret.h"
#include "support/text.h"

namespace tessaly {
namespace {

constexpr std::string_view k_password_variable = "HARBOR_PASSWORD";

// Either field being non-empty is enough: a password with an empty user still sends
// "harbor_username":"". playbook_environment uses the same test, so the user name and the password
// are sent together.
bool sends_registry_user(const config::HarborCredentials& harbor) {
  return !harbor.username.empty() || !harbor.password.empty();
}

}  // namespace

std::string playbook_extra_vars(const config::HarborCredentials& harbor,
                                std::string_view playbook_name,
                                std::optional<bool> rke2_cloud_init_enabled) {
  // nlohmann's object keeps its keys in byte order.
  nlohmann::json vars = nlohmann::json::object();
  vars["harbor_url"] = harbor.host;
  if (sends_registry_user(harbor)) vars["harbor_username"] = harbor.username;
  // A flag of true gives install_rke2 false. A nullopt flag, or any other playbook, adds no key.
  if (playbook_name == k_cluster_playbook_name && rke2_cloud_init_enabled) {
    vars["install_rke2"] = !*rke2_cloud_init_enabled;
  }
  // dump(-1) writes compact JSON. The replace handler substitutes invalid UTF-8 instead of
  // throwing.
  return vars.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::pair<std::string, std::string>> playbook_environment(
    const config::HarborCredentials& harbor, const std::filesystem::path& agent_socket) {
  std::vector<std::pair<std::string, std::string>> env;
  if (sends_registry_user(harbor)) {
    env.emplace_back(k_password_variable, harbor.password.reveal());
  }
  env.emplace_back("SSH_AUTH_SOCK", agent_socket.native());
  return env;
}

PlaybookCommand::PlaybookCommand(const PlaybookRun& run,
                                 std::vector<std::pair<std::string, std::string>> env,
                                 std::string log_target) {
  m_command.program = "ansible-playbook";
  m_command.args = {"-i",
                    utf8_lossy(run.inventory.native()),
                    utf8_lossy(run.playbook.native()),
                    "--extra-vars",
                    run.extra_vars,
                    "-v"};
  for (const auto& [name, value] : env) {
    // An empty password is not listed as a secret, though it is still set in the environment.
    if (name == k_password_variable && !value.empty()) m_command.secrets.push_back(value);
  }
  m_command.env = std::move(env);
  m_command.output = process::Output::LogFile;
  m_command.log_file = run.log_file;
  m_command.time_limit = run.time_limit;
  m_command.log_target = std::move(log_target);
}

PlaybookCommand::~PlaybookCommand() {
  for (auto& [name, value] : m_command.env) {
    // Env values are matched by name, so only the password entries are wiped; the SSH_AUTH_SOCK
    // value is left as it is.
    if (name == k_password_variable) secure_wipe(value);
  }
  for (std::string& secret : m_command.secrets) secure_wipe(secret);
}

}  // namespace tessaly
