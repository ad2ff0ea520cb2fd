/*
 * Runs an SSH agent on a Unix stream socket. start creates a private temporary directory, binds
 * "agent.sock" in it and spawns a listener thread. listen_loop accepts clients and gives each one
 * its own thread running serve_connection with a fresh AgentSession over the shared key. Each
 * connection carries a done flag so that finished threads can be dropped at the next accept. The
 * destructor wakes and joins the listener through a pipe, then joins the connection threads, then
 * closes the socket, and finally the directory is removed.
 */
#include "commons/ssh/ansible_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commons/ssh/agent_session.h"
#include "support/error.h"
#include "support/log.h"

namespace tessaly::ssh {
namespace {

constexpr std::string_view k_log_target =
    "installer_commons::installer::utils::ssh::ansible_agent::unix";
// Connection threads wait in slices of this length so that a stop request is noticed within about
// 100 ms.
constexpr int k_poll_slice_ms = 100;

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written or an error, including the SO_SNDTIMEO timeout, reports failure, and the
    // caller closes the connection.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Serves one connection until the client closes, a frame is invalid, or stop is requested.
void serve_connection(std::stop_token stop, Fd fd, const AgentSession& session,
                      const std::shared_ptr<std::atomic<bool>>& done) {
  // A client that stops reading must not hold the thread forever.
  const timeval send_limit{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  // Accumulates bytes across reads: a frame split over several reads waits until it is whole, and
  // several frames in one read are answered in order.
  std::string buffer;
  char chunk[16384];
  bool open = true;
  while (open && !stop.stop_requested()) {
    pollfd pfd{fd.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, k_poll_slice_ms);
    if (ready < 0 && errno != EINTR) break;
    // A poll timeout or EINTR loops back so the stop token is checked again.
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the client closed its end.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    while (open && buffer.size() >= 4) {
      // The frame length is the first four bytes, big-endian; for example 00 00 00 01 gives a
      // frame of one byte, the type byte alone.
      const std::uint32_t length = (std::uint32_t{static_cast<std::uint8_t>(buffer[0])} << 24) |
                                   (std::uint32_t{static_cast<std::uint8_t>(buffer[1])} << 16) |
                                   (std::uint32_t{static_cast<std::uint8_t>(buffer[2])} << 8) |
                                   std::uint32_t{static_cast<std::uint8_t>(buffer[3])};
      // A zero or oversized length ends the connection without a reply, and the rest of the buffer
      // is dropped.
      if (length == 0 || length > k_max_agent_frame) {
        open = false;
        break;
      }
      // The frame is not complete yet, so wait for more bytes.
      if (buffer.size() < 4 + std::size_t{length}) break;
      const std::string reply = session.handle(std::string_view(buffer).substr(4, length));
      // The frame is erased only after handle returns, because the view passed to handle points
      // into buffer.
      buffer.erase(0, 4 + std::size_t{length});
      std::string frame(4, '\0');
      const auto size = static_cast<std::uint32_t>(reply.size());
      // The reply length is written big-endian: i = 0 shifts by 24 and takes the top byte, and i =
      // 3 takes the lowest.
      for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
      frame += reply;
      // A failed send ends both loops.
      open = send_all(fd.get(), frame);
    }
  }
  // Set on every way out of the loops, so the listener can reap this connection.
  done->store(true);
}

}  // namespace

std::filesystem::path default_agent_base_dir() {
  const char* env = std::getenv("TMPDIR");
  std::filesystem::path base = env != nullptr && *env != '\0' ? env : "/tmp";
  std::error_code ec;
  auto absolute = std::filesystem::absolute(base, ec);
  // If the path cannot be made absolute, the unresolved base is returned as it is.
  return ec ? base : absolute;
}

SshResult<std::unique_ptr<AnsibleAgent>> AnsibleAgent::start(
    std::shared_ptr<const PrivateKey> key, const std::filesystem::path& base_dir) {
  // Dropping `dir` on a failure removes it.
  auto dir = TempDir::create(k_agent_dir_naming.prefix, base_dir);
  if (!dir) {
    const int err = dir.error().os_error();
    return fail(
        SshError::agent("temp dir: " + (err != 0 ? os_error_text(err) : dir.error().chain())));
  }
  // mkdir's mode passes through the umask; the directory is the agent's only access control.
  if (::chmod(dir->path().c_str(), 0700) != 0) {
    return fail(SshError::agent("temp dir: " + os_error_text(errno)));
  }
  const std::filesystem::path socket_path = dir->path() / "agent.sock";
  const auto fail_bind = [&](int err) {
    return fail(SshError::agent("bind: " + os_error_text(err)));
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, so a path exactly sizeof sun_path bytes long
  // is refused.
  if (socket_path.native().size() >= sizeof address.sun_path) {
    return fail_bind(ENAMETOOLONG);
  }
  // The copy includes the NUL terminator.
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  // On any later early return the Fd closes the socket and dropping dir removes the directory
  // along with the socket file.
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail_bind(errno);
  }
  // fchmod on a socket descriptor does not change the file; the umask is left alone.
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 64) != 0) {
    return fail_bind(errno);
  }
  int wake[2];
  // The pipe exists so the destructor can interrupt the listener's poll, which otherwise waits
  // without a timeout.
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    return fail(SshError::agent("listen: " + os_error_text(errno)));
  }
  // The constructor is private, so the agent is built with new rather than std::make_unique.
  std::unique_ptr<AnsibleAgent> agent(new AnsibleAgent(
      std::move(key), std::move(*dir), std::move(listener), Fd(wake[0]), Fd(wake[1])));
  log::info(k_log_target, "Listening; socket = {}", agent->m_socket_path.string());
  // The thread holds a raw pointer to the agent; the destructor joins it before any member is
  // destroyed.
  agent->m_listen_thread = std::jthread(
      [raw = agent.get()](std::stop_token stop) { raw->listen_loop(std::move(stop)); });
  return agent;
}

// m_socket_path is rebuilt from the moved TempDir, which works because m_temp_dir is declared
// before m_socket_path.
AnsibleAgent::AnsibleAgent(std::shared_ptr<const PrivateKey> key, TempDir temp_dir, Fd listener,
                           Fd wake_read, Fd wake_write)
    : m_key(std::move(key)),
      m_temp_dir(std::move(temp_dir)),
      m_socket_path(m_temp_dir.path() / "agent.sock"),
      m_listener(std::move(listener)),
      m_wake_read(std::move(wake_read)),
      m_wake_write(std::move(wake_write)) {}

AnsibleAgent::~AnsibleAgent() {
  if (m_listen_thread.joinable()) {
    m_listen_thread.request_stop();
    const char byte = 1;
    // The written byte makes the listener's poll return so it can see the stop request.
    [[maybe_unused]] const ssize_t n = ::write(m_wake_write.get(), &byte, 1);
    m_listen_thread.join();
  }
  // Connection threads stop at their next poll slice and are joined here.
  m_connections.clear();
  m_listener.reset();
  // m_temp_dir goes with the socket when the members are destroyed.
}

void AnsibleAgent::reap_finished_connections() {
  // Removing an entry joins its thread, which has already set done and is about to return.
  m_connections.remove_if([](const Connection& c) { return c.done->load(); });
}

void AnsibleAgent::listen_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Stop is checked before accept, so a connection still pending at shutdown is never accepted.
    if (stop.stop_requested() || (fds[1].revents & POLLIN) != 0) break;
    const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Transient errors are retried; any other error ends the loop for good, and the socket stays
      // unserved for the rest of the agent's life.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      const std::string text = os_error_text(errno);
      log::error(k_log_target, "Failed to accept socket: {}", text);
      log::warn(k_log_target, "ssh-agent listen loop ended: {}", text);
      return;
    }
    // Finished threads are reaped only here, so they linger until the next accept or until the
    // destructor runs.
    reap_finished_connections();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The descriptor and the session move into the thread, and the done flag is shared between the
    // thread and this list entry.
    m_connections.push_back(
        Connection{std::jthread(serve_connection, Fd(fd), AgentSession(m_key), done), done});
  }
}

}  // namespace tessaly::ssh
