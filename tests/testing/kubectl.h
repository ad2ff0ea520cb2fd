#pragma once
// The real kubectl for tests that check what it makes of a kubeconfig we wrote or how it meets
// the API stand-in. Tests skip (GTEST_SKIP) where it is not on PATH.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/path_lookup.h"
#include "platform/process/run.h"

namespace tessaly::testing {

inline bool kubectl_available() { return process::find_executable("kubectl").has_value(); }

// Runs `kubectl <args>` with KUBECONFIG=`kubeconfig` and no proxy (the servers of the tests are
// local); the outcome, or a failure to start.
inline process::Outcome run_kubectl(const std::filesystem::path& kubeconfig,
                                    std::vector<std::string> args) {
  process::Command command;
  command.program = "kubectl";
  command.args = std::move(args);
  command.env = {{"KUBECONFIG", kubeconfig.string()}, {"HTTPS_PROXY", ""}, {"https_proxy", ""}};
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
