/*
 * Runs helm or kubectl once for a cluster. The ClusterTool and the caller's arguments become a
 * process::Command, which is spawned and then waited on with the stop token. A failure to spawn or
 * to wait is an Error. A run that ended, in any way, is a ToolEnded with its exit, timeout and
 * stop flags and both outputs as lossy UTF-8.
 */
#include "commons/executors/tasks/product/helm/tool_run.h"

#include <fmt/format.h>

#include "platform/process/child.h"
#include "support/log.h"
#include "support/text.h"

namespace tessaly::helm {

Result<ToolEnded> run_cluster_tool(const ClusterTool& tool, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit, std::stop_token stop,
                                   const SecretString* input) {
  process::Command command;
  command.program = tool.program.native();
  command.args.reserve(args.size() + 2);
  // The context option and its context always come first, so every caller argument, a "--"
  // included, follows them.
  command.args = {std::string(tool.context_option), tool.kubeconfig.context};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.env = {{"KUBECONFIG", tool.kubeconfig.path}};
  if (input != nullptr) {
    command.stdin_data = *input;
  }
  command.time_limit = limit;
  command.grace_period = tool.grace_period;
  // The process log gets no argument list; the only line is the debug line below, which names just
  // the program.
  command.command_log = process::CommandLog::Hidden;
  command.log_target = std::string(tool.log_target);

  log::debug(tool.log_target, "Executing: {} with args", utf8_lossy(tool.program.native()));
  auto child = process::Child::spawn(command);
  if (!child) {
    const Error& error = child.error();
    return Error(error.os_error() != 0 ? os_error_text(error.os_error()) : error.chain());
  }
  auto outcome = child->wait(std::move(stop));
  if (!outcome) {
    return Error(outcome.error().chain());
  }
  return ToolEnded{.success = outcome->success(),
                   .timed_out = outcome->timed_out,
                   .stopped = outcome->cancelled,
                   .stdout_text = utf8_lossy(outcome->stdout_text),
                   .stderr_text = utf8_lossy(outcome->stderr_text)};
}

std::string unfinished_text(std::string_view tool, std::chrono::milliseconds limit) {
  // duration_cast truncates, so 90500 ms reads "90 seconds" and 999 ms reads "0 seconds".
  return fmt::format("{} did not finish within {} seconds", tool,
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace tessaly::helm
