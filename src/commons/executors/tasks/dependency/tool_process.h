#pragma once
// Running a tool: the PATH lookup and a child with argv (never a shell), stdin on /dev/null,
// both streams captured under caps, and a deadline after which the child's process group gets
// SIGTERM and, after a grace period, SIGKILL. A private stand-in for the project's subprocess
// helper, kept to what the tool check needs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tessaly::tool_process {

// The first PATH entry holding a regular file `name` (stat follows links) that passes
// access(X_OK). PATH is read as bytes; an empty entry is the working directory and relative
// entries resolve against it (execvp's rule). A name with "/" is taken as it is. None when no
// entry holds one.
std::optional<std::filesystem::path> find_program(std::string_view name);

struct Capture {
  std::size_t cap = 1 << 20;
  // Keep the last `cap` bytes instead of the first.
  bool keep_tail = false;
};

struct RunOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds kill_grace{std::chrono::seconds(5)};
  Capture out;
  Capture err;
};

struct RunOutcome {
  bool timed_out = false;
  std::optional<int> exit_code;  // set when the child exited
  std::optional<int> signal;     // set when a signal ended it
  std::string out;
  std::string err;
};

// Starts `program` (a path, not looked up) with `args` after argv[0] = `program`, and waits.
// A start failure is an Error whose message is the OS text alone (os_error() set).
Result<RunOutcome> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const RunOptions& options);

}  // namespace tessaly::tool_process
