#pragma once
// An httplib server on 127.0.0.1 and a free port (or an address and port of the test's
// choosing), run on its own thread until the test ends.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tessaly::test {

// A TCP socket listening on 127.0.0.1 and a free port that nobody accepts on: connections are
// completed by the kernel and then left waiting, as with a server that never answers.
class SilentListener {
 public:
  SilentListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_fd, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(m_fd); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int fd() const { return m_fd; }
  std::uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr)
      : m_server(server ? std::move(server) : std::make_unique<httplib::Server>()) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return *m_server; }
  // True once stop() began: handlers that stream slowly end early on it.
  const std::atomic<bool>& stopping() const { return m_stopping; }
  // Binds and serves; routes must be registered before.
  void start() {
    m_port = m_server->bind_to_any_port(m_host);
    ASSERT_GT(m_port, 0);
    m_thread = std::jthread([this] { m_server->listen_after_bind(); });
  }
  // Binds the IPv4 `host` and `port` and serves; false, and nothing started, when that address
  // cannot be bound (in use, or no such local address).
  bool start_at(const std::string& host, int port) {
    if (!m_server->bind_to_port(host, port)) return false;
    m_host = host;
    m_port = port;
    m_thread = std::jthread([this] { m_server->listen_after_bind(); });
    return true;
  }
  // Stops serving and waits for the server's thread; later calls do nothing.
  void stop() {
    m_stopping = true;
    if (m_thread.joinable()) {
      // stop() only takes once the accept loop runs.
      for (int i = 0; i < 500 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      m_server->stop();
      m_thread.join();
    }
  }
  int port() const { return m_port; }
  std::string url(std::string_view path, std::string_view scheme = "http") const {
    return fmt::format("{}://{}:{}{}", scheme, m_host, m_port, path);
  }

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::atomic<bool> m_stopping{false};
  std::string m_host = "127.0.0.1";
  int m_port = 0;
  std::jthread m_thread;
};

}  // namespace tessaly::test
