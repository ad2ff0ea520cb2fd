/*
 * Reads keys from an input descriptor and writes frames to an output descriptor. read_key() first
 * drains keys the decoder already holds, then polls the input together with an eventfd that a stop
 * callback bumps, so a stop request wakes a blocked poll. The poll times out only while the
 * decoder holds an unfinished sequence, which lets a lone ESC resolve. Bytes are read in pieces no
 * larger than the decoder's free space, fed to it, then wiped.
 */
#include "platform/terminal/terminal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "support/secret.h"

namespace tessaly::terminal {
namespace {

// How long a lone ESC waits for the rest of a sequence.
constexpr int k_escape_wait_ms = 50;

}  // namespace

struct Terminal::Wake {
  struct Signal {
    int fd;
    void operator()() const noexcept {
      const std::uint64_t one = 1;
      const ssize_t written = ::write(fd, &one, sizeof one);
      (void)written;  // the counter only has to become non-zero
    }
  };

  // When eventfd fails, fd stays negative and no callback is set; read_key then polls the input
  // alone and notices a stop only once poll returns.
  explicit Wake(const std::stop_token& stop) : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd >= 0) callback.emplace(stop, Signal{fd});
  }
  ~Wake() {
    // The callback is dropped before the descriptor closes, so a stop request cannot write to a
    // closed or reused fd.
    callback.reset();
    if (fd >= 0) ::close(fd);
  }

  int fd;
  std::optional<std::stop_callback<Signal>> callback;
};

// m_stop is declared before m_wake, so it is initialised first and the callback registers on the
// moved token.
Terminal::Terminal(int in_fd, int out_fd, std::stop_token stop)
    : m_in(in_fd), m_out(out_fd), m_stop(std::move(stop)), m_wake(std::make_unique<Wake>(m_stop)) {}

Terminal::~Terminal() = default;

Result<void> Terminal::check() const {
  if (::isatty(m_out) != 1) return Error("not a terminal");
  if (::isatty(m_in) != 1) {
    return Error(
        "standard input is not a terminal; use --config <file> to run without the interactive "
        "wizard");
  }
  return ok();
}

TerminalSize Terminal::size() const {
  winsize ws{};
  if (::ioctl(m_out, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {};
  return {ws.ws_col, ws.ws_row};
}

Result<void> Terminal::write(std::string_view text) const {
  while (!text.empty()) {
    const ssize_t n = ::write(m_out, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::format("failed to write to the terminal: {}", os_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<Key> Terminal::read_key() {
  std::array<char, 256> chunk{};
  while (true) {
    if (m_stop.stop_requested()) return Error(std::string(k_interrupted));
    if (auto key = m_decoder.next()) return *key;
    std::array<pollfd, 2> fds{{{m_in, POLLIN, 0}, {m_wake->fd, POLLIN, 0}}};
    const nfds_t count = m_wake->fd >= 0 ? 2 : 1;
    const int ready = ::poll(fds.data(), count, m_decoder.pending() ? k_escape_wait_ms : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::format("failed to read from the terminal: {}", os_error_text(errno));
    }
    if (ready == 0) {
      if (auto key = m_decoder.input_idle()) return *key;
      continue;
    }
    // The eventfd is never read, so it stays ready; the stop check at the top returns before the
    // loop could spin.
    if (fds[1].revents != 0) continue;  // the stop request is seen at the top of the loop
    if (fds[0].revents == 0) continue;
    const std::size_t want = std::min(chunk.size(), m_decoder.free_space());
    const ssize_t n = ::read(m_in, chunk.data(), want);
    if (n == 0) return Error("terminal input closed");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error::format("failed to read from the terminal: {}", os_error_text(errno));
    }
    m_decoder.feed({chunk.data(), static_cast<std::size_t>(n)});
    // The bytes may belong to a hidden line, so they do not linger in the buffer once fed.
    secure_wipe(chunk.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace tessaly::terminal
