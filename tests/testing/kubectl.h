#pragma once
// The real kubectl for tests that check what it makes of a kubeconfig we wrote. Tests skip
// (GTEST_SKIP) where it is not installed.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/run.h"

namespace tessaly::testing {

inline constexpr const char* k_kubectl = "/usr/bin/kubectl";

inline bool kubectl_available() { return std::filesystem::exists(k_kubectl); }

// Runs `kubectl <args>` with KUBECONFIG=`kubeconfig`; the outcome, or a failure to start.
inline process::Outcome run_kubectl(const std::filesystem::path& kubeconfig,
                                    std::vector<std::string> args) {
  process::Command command;
  command.program = k_kubectl;
  command.args = std::move(args);
  command.env = {{"KUBECONFIG", kubeconfig.string()}};
  command.time_limit = std::chrono::seconds(60);
  auto outcome = process::run(command);
  if (!outcome) {
    process::Outcome failed;
    failed.stderr_text = outcome.error().chain();
    return failed;
  }
  return std::move(*outcome);
}

// `kubectl config view --raw -o json` (`--raw` keeps `*-data` and tokens), parsed; null when
// kubectl fails.
inline nlohmann::json kubectl_config_view(const std::filesystem::path& kubeconfig) {
  const process::Outcome outcome =
      run_kubectl(kubeconfig, {"config", "view", "--raw", "-o", "json"});
  if (!outcome.success()) {
    return nullptr;
  }
  return nlohmann::json::parse(outcome.stdout_text, nullptr, false);
}

}  // namespace tessaly::testing
