// Remote commands: a session channel with an exec request, its output collected through
// libssh's channel callbacks on a non-blocking session.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>

#include "commons/ssh/ssh_manager.h"

namespace tessaly::ssh {
namespace {

// Cap on stdout and stderr together (64 MiB); on_data counts both buffers against it, and
// collect_output reports the overflow as a Channel error.
constexpr std::size_t k_max_output = 64 * 1024 * 1024;
// Longest single wait in a poll, so a stop request or passed deadline is noticed within about 100
// ms of a wait starting.
constexpr int k_slice_ms = 100;

using Clock = std::chrono::steady_clock;

// Stop is checked before the deadline, so a call that is both cancelled and past its deadline
// reports Cancelled.
std::optional<Interrupted> interrupted(const CallLimits& limits) {
  if (limits.stop.stop_requested()) return Interrupted::Cancelled;
  if (limits.deadline && Clock::now() >= *limits.deadline) return Interrupted::DeadlinePassed;
  return std::nullopt;
}

}  // namespace

// Kept behind a unique_ptr so its address stays fixed when RemoteCommand is moved: libssh holds a
// pointer to callbacks, and each callback gets this State back as userdata.
struct RemoteCommand::State {
  ssh_channel_callbacks_struct callbacks{};
  CommandOutput output;
  bool finished = false;  // an exit status or exit signal arrived
  bool closed = false;
  bool too_large = false;
  // Each callback refreshes this; collect_output compares it with the inactivity limit.
  Clock::time_point last_activity = Clock::now();

  static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                     void* userdata) {
    auto* self = static_cast<State*>(userdata);
    self->last_activity = Clock::now();
    const std::size_t held = self->output.stdout_bytes.size() + self->output.stderr_bytes.size();
    // Once the cap would be passed, the whole chunk is dropped, not partly kept: with 10 bytes of
    // room left, a 20-byte chunk adds nothing. Returning len still marks it consumed, so libssh
    // does not hand it back again.
    if (held + len > k_max_output) {
      self->too_large = true;
      return static_cast<int>(len);
    }
    // libssh does not pass the extended-data type on, so every type lands in stderr.
    (is_stderr != 0 ? self->output.stderr_bytes : self->output.stdout_bytes)
        .append(static_cast<const char*>(data), len);
    return static_cast<int>(len);
  }
  static void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
    auto* self = static_cast<State*>(userdata);
    self->last_activity = Clock::now();
    self->output.exit_status = static_cast<std::int32_t>(status);
    self->finished = true;
  }
  static void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*,
                             void* userdata) {
    auto* self = static_cast<State*>(userdata);
    self->last_activity = Clock::now();
    // The signal's details are not kept, so exit_status stays empty for a command ended by a
    // signal.
    self->finished = true;
  }
  static void on_close(ssh_session, ssh_channel, void* userdata) {
    auto* self = static_cast<State*>(userdata);
    self->last_activity = Clock::now();
    // Only this flag ends collect_output's loop normally; an exit status alone does not.
    self->closed = true;
  }
  static void on_eof(ssh_session, ssh_channel, void* userdata) {
    static_cast<State*>(userdata)->last_activity = Clock::now();
  }
};

RemoteCommand::RemoteCommand(ssh_session session, ssh_channel channel, std::string label)
    : m_session(session),
      m_channel(channel),
      m_label(std::move(label)),
      m_state(std::make_unique<State>()) {
  ssh_callbacks_init(&m_state->callbacks);
  m_state->callbacks.userdata = m_state.get();
  m_state->callbacks.channel_data_function = &State::on_data;
  m_state->callbacks.channel_exit_status_function = &State::on_exit_status;
  m_state->callbacks.channel_exit_signal_function = &State::on_exit_signal;
  m_state->callbacks.channel_close_function = &State::on_close;
  m_state->callbacks.channel_eof_function = &State::on_eof;
  // Registered before start_command sends the exec request, so no output or status can arrive
  // before State is listening.
  ssh_set_channel_callbacks(m_channel, &m_state->callbacks);
}

// Nulling the source's channel makes its destructor skip cleanup, which matters because its
// m_state is now empty.
RemoteCommand::RemoteCommand(RemoteCommand&& other) noexcept
    : m_session(std::exchange(other.m_session, nullptr)),
      m_channel(std::exchange(other.m_channel, nullptr)),
      m_label(std::move(other.m_label)),
      m_state(std::move(other.m_state)) {}

RemoteCommand::~RemoteCommand() {
  if (m_channel != nullptr) {
    // Callbacks are removed before the channel is freed.
    ssh_remove_channel_callbacks(m_channel, &m_state->callbacks);
    ssh_channel_free(m_channel);
  }
}

// The channel is not freed here; the destructor still frees it.
void RemoteCommand::stop() {
  if (m_channel != nullptr) {
    ssh_channel_send_eof(m_channel);
    ssh_channel_close(m_channel);
  }
}

SshConnection::SshConnection(SshConnection&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_session(std::exchange(other.m_session, nullptr)),
      m_inactivity(other.m_inactivity) {}

// The connection owns the session and frees it; RemoteCommand only borrows it, so every command
// must be destroyed first.
SshConnection::~SshConnection() {
  if (m_session != nullptr) {
    ssh_silent_disconnect(m_session);
    ssh_free(m_session);
  }
}

SshOutcome<RemoteCommand> SshConnection::start_command(std::string_view command,
                                                       const CallLimits& limits) {
  const auto channel_error = [&]() {
    return tl::unexpected(SshFailure(SshError::channel(ssh_get_error(m_session))));
  };
  ssh_channel channel = ssh_channel_new(m_session);
  if (channel == nullptr) return channel_error();
  // On a non-blocking session the open returns SSH_AGAIN until the server answers; each retry
  // first checks the limits, then waits up to 100 ms for the socket to become readable. The poll
  // result is ignored, so a timeout just leads to another try.
  while (true) {
    const int rc = ssh_channel_open_session(channel);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR) {
      ssh_channel_free(channel);
      return channel_error();
    }
    if (auto stop = interrupted(limits)) {
      ssh_channel_free(channel);
      return tl::unexpected(SshFailure(*stop));
    }
    pollfd pfd{ssh_get_fd(m_session), POLLIN, 0};
    ::poll(&pfd, 1, k_slice_ms);
  }
  RemoteCommand started(m_session, channel, m_target.label());
  // Sent once; the reply is not awaited. A refused command ends as a close without status.
  if (ssh_channel_request_exec(channel, std::string(command).c_str()) == SSH_ERROR) {
    // Returning here destroys started, whose destructor unhooks the callbacks and frees the
    // channel.
    return channel_error();
  }
  return started;
}

SshOutcome<CommandOutput> SshManager::collect_output(RemoteCommand& command,
                                                     const CallLimits& limits) {
  RemoteCommand::State& state = *command.m_state;
  ssh_event event = ssh_event_new();
  ssh_event_add_session(event, command.m_session);
  std::optional<SshFailure> failure;
  // Restarts the inactivity clock so the time before collection began is not counted.
  state.last_activity = Clock::now();
  while (!state.closed) {
    if (auto stop = interrupted(limits)) {
      failure = *stop;
      break;
    }
    // A poll error ends the loop without its own failure; the result then depends on whether an
    // exit status or signal had already arrived.
    if (ssh_event_dopoll(event, k_slice_ms) == SSH_ERROR) break;
    if (state.too_large) {
      failure = SshError::channel(command.m_label + ": command output exceeds 64 MiB");
      break;
    }
    // With the 30 s default, a command silent for more than 30 s stops collection. If it had
    // already reported its status, its output is still returned; otherwise it becomes the
    // closed-before-status error.
    if (Clock::now() - state.last_activity > m_settings.inactivity_timeout ||
        ssh_is_connected(command.m_session) == 0) {
      break;
    }
  }
  // The event is released on every path, before any result is returned.
  ssh_event_remove_session(event, command.m_session);
  ssh_event_free(event);
  if (failure) return tl::unexpected(*failure);
  if (!state.finished) {
    return tl::unexpected(SshFailure(SshError::channel(
        command.m_label + ": connection closed before the command reported an exit status")));
  }
  return std::move(state.output);
}

}  // namespace tessaly::ssh
