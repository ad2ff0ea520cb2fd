#pragma once
// The private state of a Child, shared by the spawning and the waiting halves.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "platform/process/child.h"

namespace tessaly::process {

// A captured stream: the descriptor we read and what we keep of it.
struct CaptureStream {
  int fd = -1;
  std::string data;
  bool truncated = false;
};

struct Child::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  void close_fd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }

  std::string program;
  pid_t pid = -1;
  bool reaped = false;
  int pidfd = -1;  // -1 when the kernel has no pidfd_open: the loop then polls with a short tick
  int stdin_fd = -1;
  std::string stdin_data;
  std::size_t stdin_written = 0;
  CaptureStream out;
  CaptureStream err;
  std::optional<std::size_t> capture_limit;
  Keep capture_keep = Keep::Head;

  Clock::time_point started;
  std::optional<std::chrono::milliseconds> time_limit;
  int time_limit_signal = SIGTERM;
  int cancel_signal = SIGTERM;
  std::chrono::milliseconds grace_period{0};
};

}  // namespace tessaly::process
