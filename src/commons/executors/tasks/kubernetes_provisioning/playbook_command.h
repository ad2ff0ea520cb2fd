#pragma once
// What one ansible-playbook run receives besides the inventory: the extra variables, the
// environment additions and the command line.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/config/harbor_credentials.h"
#include "platform/process/command.h"

namespace tessaly {

// The playbook whose runs send `install_rke2`.
inline constexpr std::string_view k_cluster_playbook_name = "provision-cluster";

// The extra variables as compact JSON with sorted keys: `harbor_url` (the host) always;
// `harbor_username` when the user name or the password is non-empty; `install_rke2` (the
// negation of `rke2_cloud_init_enabled`) only for the cluster playbook and when the flag is set.
// The password is never part of it. Cannot fail (invalid UTF-8 is replaced).
std::string playbook_extra_vars(const config::HarborCredentials& harbor,
                                std::string_view playbook_name,
                                std::optional<bool> rke2_cloud_init_enabled);

// The environment additions, in order: HARBOR_PASSWORD (under the condition of
// `harbor_username`, possibly empty), then SSH_AUTH_SOCK with the socket path's bytes. They
// replace inherited variables of the same name; an inherited HARBOR_PASSWORD stays when none is
// added. The password's copy here is the caller's to wipe (see PlaybookCommand).
std::vector<std::pair<std::string, std::string>> playbook_environment(
    const config::HarborCredentials& harbor, const std::filesystem::path& agent_socket);

struct PlaybookRun {
  std::filesystem::path inventory;
  std::filesystem::path playbook;
  std::filesystem::path log_file;
  std::string extra_vars;
  std::chrono::milliseconds time_limit;
};

// The command "ansible-playbook -i <inventory> <playbook> --extra-vars <json> -v" (paths as
// UTF-8 text, invalid bytes replaced), found on PATH, in our working directory, stdin
// /dev/null, stdout and stderr appended to the log file, under the time limit, with the
// environment additions. The password, when added, is listed among the command's secrets.
// Owns copies of the password: it wipes them when released.
class PlaybookCommand {
 public:
  PlaybookCommand(const PlaybookRun& run, std::vector<std::pair<std::string, std::string>> env,
                  std::string log_target);
  ~PlaybookCommand();
  PlaybookCommand(const PlaybookCommand&) = delete;
  PlaybookCommand& operator=(const PlaybookCommand&) = delete;

  const process::Command& command() const { return m_command; }

 private:
  process::Command m_command;
};

}  // namespace tessaly
