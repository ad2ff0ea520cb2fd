#pragma once
// The private state of a Child, shared by the spawning and the waiting halves.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/process/child.h"
#include "support/files.h"
#include "support/secret.h"

namespace tessaly::process {

// A captured stream: the descriptor we read and what we keep of it.
struct CaptureStream {
  Fd fd;
  std::string data;
  std::size_t read = 0;  // bytes read, kept or dropped
  bool truncated = false;
};

struct Child::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  std::string program;
  pid_t pid = -1;
  bool reaped = false;
  bool abandoned = false;  // outlived SIGKILL past the reap limit: never waited for again
  Fd pidfd;  // not valid when the kernel has no pidfd_open: the loop then polls with a short tick
  Fd stdin_fd;
  SecretString stdin_data;
  std::size_t stdin_written = 0;
  CaptureStream out;
  CaptureStream err;
  std::optional<std::size_t> capture_limit;
  Keep capture_keep = Keep::Head;
  std::size_t output_limit = k_default_output_limit;

  Clock::time_point started;
  std::optional<std::chrono::milliseconds> time_limit;
  int time_limit_signal = SIGTERM;
  int cancel_signal = SIGTERM;
  std::chrono::milliseconds grace_period{0};
  std::chrono::milliseconds reap_limit{0};
  std::function<void(StopStep)> on_stop_step;
};

}  // namespace tessaly::process
