#pragma once
// One run of an external cluster tool, helm or kubectl: the tool's context option and the
// context before the caller's arguments, KUBECONFIG set in the inherited environment, stdin
// /dev/null (or the given secret input), both outputs captured, and a time limit after which the
// process group gets SIGTERM, a grace period, then SIGKILL; a stop request ends it the same way.
// The command line is never logged: the one log line is "Executing: {} with args" at debug, with
// the executable's path.

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/executors/cluster/cluster.h"
#include "support/result.h"
#include "support/secret.h"

namespace tessaly::helm {

struct ClusterTool {
  const std::filesystem::path& program;  // run from its own bytes, lossy text only in the log
  std::string_view context_option;       // "--kube-context" (helm) or "--context" (kubectl)
  const cluster::ToolKubeconfig& kubeconfig;
  std::string_view log_target;
  std::chrono::milliseconds grace_period;
};

// How a run that started came to an end; both outputs as text (invalid UTF-8 replaced).
struct ToolEnded {
  bool success = false;    // exit status 0
  bool timed_out = false;  // the limit passed
  bool stopped = false;    // the stop token fired
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the tool once and waits for it. Only a failure to start it or to wait for it is an error,
// whose message is what went wrong: the OS error's text when there is one.
Result<ToolEnded> run_cluster_tool(const ClusterTool& tool, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit, std::stop_token stop,
                                   const SecretString* input = nullptr);

// "{tool} did not finish within {} seconds", the limit in whole seconds.
std::string unfinished_text(std::string_view tool, std::chrono::milliseconds limit);

}  // namespace tessaly::helm
