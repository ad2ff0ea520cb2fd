/*
 * Runs a pseudo-terminal whose master side is drained by one reader thread into a raw byte log and
 * a ScreenModel. Both sit under one mutex, and a condition variable wakes waiters after each
 * chunk. The test writes keys with send and waits on the screen with wait_for or wait_for_screen.
 * hang_up is reached from a failed wait or from the destructor: it wakes the reader through an
 * eventfd, joins it and closes the master.
 */
#include "testing/pty_fixture.h"

#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tessaly::testing {
namespace {

constexpr auto k_wait = std::chrono::seconds(5);

}  // namespace

PtyFixture::PtyFixture(unsigned short columns, unsigned short rows) : m_screen(columns, rows) {
  winsize size{rows, columns, 0, 0};
  if (::openpty(&m_master, &m_slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // The eventfd is polled beside the master so that hang_up can end a reader that is blocked in
  // poll with nothing to read.
  m_wake = ::eventfd(0, EFD_CLOEXEC);
  m_reader = std::thread([this] { read_loop(); });
}

PtyFixture::~PtyFixture() {
  hang_up();
  ::close(m_slave);
  ::close(m_wake);
  EXPECT_EQ(m_screen.error(), "") << "unexpected terminal output; screen:\n" << m_screen.text();
}

void PtyFixture::read_loop() {
  std::array<char, 4096> chunk{};
  while (true) {
    std::array<pollfd, 2> fds{{{m_master, POLLIN, 0}, {m_wake, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake wins over pending output: bytes still unread on the master are dropped once hang_up
    // signals.
    if (fds[1].revents != 0) return;
    const ssize_t n = ::read(m_master, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the reader.
    if (n <= 0) return;
    std::lock_guard lock(m_mutex);
    m_output.append(chunk.data(), static_cast<std::size_t>(n));
    m_screen.feed({chunk.data(), static_cast<std::size_t>(n)});
    m_changed.notify_all();
  }
}

void PtyFixture::send(std::string_view bytes) {
  while (!bytes.empty() && m_master >= 0) {
    const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyFixture::resize(unsigned short columns, unsigned short rows) {
  {
    std::lock_guard lock(m_mutex);
    m_screen.resize(columns, rows);
  }
  winsize size{rows, columns, 0, 0};
  ::ioctl(m_master, TIOCSWINSZ, &size);
}

bool PtyFixture::wait_until(const std::function<bool(const ScreenModel&)>& done,
                            std::string_view what) {
  std::unique_lock lock(m_mutex);
  // The predicate is checked under the lock before waiting and after each notify, so a screen that
  // already shows the text returns at once.
  if (m_changed.wait_for(lock, k_wait, [&] { return done(m_screen); })) return true;
  ADD_FAILURE() << "the screen never showed: " << what << "\nscreen:\n" << m_screen.text();
  // The lock is released before hang_up, which joins the reader, because the reader needs this
  // mutex to append its chunk.
  lock.unlock();
  hang_up();
  return false;
}

bool PtyFixture::wait_for(std::string_view text) {
  return wait_until([&](const ScreenModel& s) { return s.text().find(text) != std::string::npos; },
                    text);
}

bool PtyFixture::wait_for_screen(std::string_view text) {
  return wait_until([&](const ScreenModel& s) { return s.text() == text; }, text);
}

std::string PtyFixture::screen() const {
  std::lock_guard lock(m_mutex);
  return m_screen.text();
}

std::string PtyFixture::history() const {
  std::lock_guard lock(m_mutex);
  return m_screen.history();
}

std::string PtyFixture::output() const {
  std::lock_guard lock(m_mutex);
  return m_output;
}

void PtyFixture::hang_up() {
  if (m_reader.joinable()) {
    const std::uint64_t one = 1;
    const ssize_t written = ::write(m_wake, &one, sizeof one);
    (void)written;
    m_reader.join();
  }
  if (m_master >= 0) {
    ::close(m_master);
    m_master = -1;
  }
}

}  // namespace tessaly::testing
