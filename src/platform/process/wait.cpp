#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/process/child.h"
#include "platform/process/child_state.h"
#include "support/text.h"

namespace tessaly::process {
namespace {

using std::chrono::milliseconds;

// How long output is still read after the child exited while a descendant holds the pipes.
constexpr milliseconds k_drain_period{2000};
// Poll tick when the kernel gives no pidfd to wait on.
constexpr milliseconds k_fallback_tick{10};
constexpr std::size_t k_read_chunk = 64 * 1024;

// Blocks SIGPIPE in this thread while we write to the child's stdin, so that a child which closes
// its stdin early yields EPIPE instead of ending our process; a SIGPIPE we caused is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &m_old);
  }
  ~SigpipeBlock() {
    if (!m_was_pending) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t m_old{};
  bool m_was_pending = false;
};

// Appends a chunk to a captured stream within its cap.
void keep_chunk(CaptureStream& stream, const char* data, std::size_t size,
                std::optional<std::size_t> limit, Keep keep) {
  if (!limit) {
    stream.data.append(data, size);
    return;
  }
  if (keep == Keep::Head) {
    const std::size_t room = *limit > stream.data.size() ? *limit - stream.data.size() : 0;
    stream.data.append(data, std::min(room, size));
    stream.truncated = stream.truncated || size > room;
    return;
  }
  stream.data.append(data, size);
  if (stream.data.size() > *limit) {
    stream.data.erase(0, stream.data.size() - *limit);
    stream.truncated = true;
  }
}

// Wakes the poll loop when the stop token fires.
struct Waker {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
  }
};

int poll_timeout(Clock::time_point now, Clock::time_point until) {
  if (until == Clock::time_point::max()) {
    return -1;
  }
  if (until <= now) {
    return 0;
  }
  const auto left = std::chrono::ceil<milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

Result<Outcome> Child::wait(std::stop_token stop, Clock::time_point deadline) {
  if (!m_state || m_state->reaped || m_state->abandoned) {
    return Error("Child process was already waited for");
  }
  State& state = *m_state;
  if (state.time_limit) {
    const auto limit_end = state.started + *state.time_limit;
    deadline = std::min(deadline, limit_end);
  }

  // The stop token wakes the poll through an eventfd, which outlives the callback that writes it.
  Fd wake;
  std::optional<std::stop_callback<Waker>> on_stop;
  if (stop.stop_possible()) {
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
      return Error::from_errno("Failed to create an eventfd for", state.program, errno);
    }
    on_stop.emplace(stop, Waker{wake.get()});
  }
  std::optional<SigpipeBlock> sigpipe_block;
  if (state.stdin_fd.valid()) {
    sigpipe_block.emplace();
  }

  Outcome outcome;
  const char* overflowed = nullptr;  // the stream that passed the output limit
  bool exited = false;
  Clock::time_point exited_at{};
  bool signalled = false;  // the first signal (time limit or cancel) was sent
  bool killed = false;
  Clock::time_point kill_at = Clock::time_point::max();
  Clock::time_point reap_until = Clock::time_point::max();

  const auto tell = [&](StopStep step) {
    if (state.on_stop_step) {
      state.on_stop_step(step);
    }
  };
  const auto send_first_signal = [&](StopStep step, int signal) {
    tell(step);
    ::kill(-state.pid, signal);
    signalled = true;
    kill_at = Clock::now() + state.grace_period;
  };
  const auto check_exit = [&] {
    siginfo_t info{};
    // WNOWAIT keeps the leader as a zombie, so its group id stays ours until the final reap.
    if (::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == state.pid) {
      exited = true;
      exited_at = Clock::now();
      state.pidfd.reset();
      state.stdin_fd.reset();
      state.stdin_data.clear();
    }
  };

  while (true) {
    const auto now = Clock::now();
    if (!exited && !signalled && now >= deadline) {
      outcome.timed_out = true;
      send_first_signal(StopStep::TimeLimit, state.time_limit_signal);
    }
    // Once the leader has ended after our signal, what is left of its group is not waited for.
    if (signalled && !killed && (now >= kill_at || exited)) {
      if (!exited) {
        tell(StopStep::Kill);
      }
      ::kill(-state.pid, SIGKILL);
      killed = true;
      reap_until = now + state.reap_limit;
    }
    if (killed && !exited && now >= reap_until) {
      // Not even SIGKILL ended it (stuck in the kernel): leave it rather than block for ever.
      outcome.unreaped = true;
      break;
    }
    if (exited && now >= exited_at + k_drain_period) {
      state.out.fd.reset();
      state.err.fd.reset();
    }
    if (exited && !state.out.fd.valid() && !state.err.fd.valid()) {
      break;
    }

    std::array<pollfd, 5> fds{};
    std::size_t count = 0;
    const auto add = [&](int fd, short events) {
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    add(state.stdin_fd.get(), POLLOUT);
    add(state.out.fd.get(), POLLIN);
    add(state.err.fd.get(), POLLIN);
    add(exited ? -1 : state.pidfd.get(), POLLIN);
    add(exited || (signalled && outcome.cancelled) ? -1 : wake.get(), POLLIN);

    Clock::time_point wake_at = exited ? exited_at + k_drain_period : Clock::time_point::max();
    if (!exited && !signalled) {
      wake_at = deadline;
    } else if (signalled && !killed) {
      wake_at = std::min(wake_at, kill_at);
    } else if (killed && !exited) {
      wake_at = reap_until;
    }
    int timeout = poll_timeout(now, wake_at);
    if (!exited && !state.pidfd.valid()) {
      timeout = timeout < 0 ? static_cast<int>(k_fallback_tick.count())
                            : std::min(timeout, static_cast<int>(k_fallback_tick.count()));
    }
    if (::poll(fds.data(), count, timeout) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::from_errno("Failed to poll the output of", state.program, errno);
    }

    for (std::size_t i = 0; i < count; ++i) {
      const pollfd& entry = fds[i];
      if (entry.revents == 0) {
        continue;
      }
      if (entry.fd == state.stdin_fd.get()) {
        const std::string_view input = state.stdin_data.reveal();
        const std::size_t left = input.size() - state.stdin_written;
        const ssize_t written =
            left == 0 ? 0 : ::write(entry.fd, input.data() + state.stdin_written, left);
        if (written > 0) {
          state.stdin_written += static_cast<std::size_t>(written);
        } else if (written < 0 && errno != EAGAIN && errno != EINTR && errno != EPIPE) {
          return Error::from_errno("Failed to write the input of", state.program, errno);
        }
        // Done, or the child closed its end (EPIPE, POLLERR): the rest of the input is not wanted.
        if (state.stdin_written == input.size() || (written < 0 && errno == EPIPE) ||
            (entry.revents & (POLLERR | POLLHUP)) != 0) {
          state.stdin_fd.reset();
          state.stdin_data.clear();
        }
      } else if (entry.fd == state.out.fd.get() || entry.fd == state.err.fd.get()) {
        const bool is_out = entry.fd == state.out.fd.get();
        CaptureStream& stream = is_out ? state.out : state.err;
        char buffer[k_read_chunk];
        const ssize_t got = ::read(stream.fd.get(), buffer, sizeof buffer);
        if (got > 0 && static_cast<std::size_t>(got) > state.output_limit - stream.read) {
          // Past the limit: nothing more is read or kept, and the group goes at once.
          overflowed = is_out ? "standard output" : "standard error";
          state.out.fd.reset();
          state.err.fd.reset();
          ::kill(-state.pid, SIGKILL);
          signalled = true;
          killed = true;
          reap_until = Clock::now() + state.reap_limit;
          break;
        }
        if (got > 0) {
          stream.read += static_cast<std::size_t>(got);
          keep_chunk(stream, buffer, static_cast<std::size_t>(got), state.capture_limit,
                     state.capture_keep);
        } else if (got == 0) {
          stream.fd.reset();
        } else if (errno != EINTR && errno != EAGAIN) {
          return Error::from_errno("Failed to read the output of", state.program, errno);
        }
      } else if (entry.fd == state.pidfd.get()) {
        check_exit();
      } else if (entry.fd == wake.get() && !signalled) {
        outcome.cancelled = true;
        send_first_signal(StopStep::Cancel, state.cancel_signal);
      } else if (entry.fd == wake.get()) {
        // Stop came after the time-out signal; the kill schedule already runs.
        outcome.cancelled = true;
      }
    }
    if (!exited && !state.pidfd.valid()) {
      check_exit();
    }
  }

  if (signalled) {
    // Whatever the grace period left of the group goes now, before the reap frees the group id.
    ::kill(-state.pid, SIGKILL);
  }
  if (outcome.unreaped) {
    state.abandoned = true;
  } else {
    int status = 0;
    while (::waitpid(state.pid, &status, 0) < 0) {
      if (errno != EINTR) {
        return Error::from_errno("Failed to wait for", state.program, errno);
      }
    }
    state.reaped = true;
    if (WIFEXITED(status)) {
      outcome.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      outcome.signal = WTERMSIG(status);
    }
  }
  if (overflowed != nullptr) {
    return Error::format("Output of '{}' exceeds {} on {}; the process was stopped", state.program,
                         byte_count_text(state.output_limit), overflowed);
  }
  outcome.stdout_text = std::move(state.out.data);
  outcome.stderr_text = std::move(state.err.data);
  outcome.stdout_truncated = state.out.truncated;
  outcome.stderr_truncated = state.err.truncated;
  return outcome;
}

}  // namespace tessaly::process
