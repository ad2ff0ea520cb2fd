#pragma once
// An httplib server on 127.0.0.1 and a free port, run on its own thread until the test ends.

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tessaly::test {

class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr)
      : m_server(server ? std::move(server) : std::make_unique<httplib::Server>()) {}
  ~LoopbackServer() {
    if (m_thread.joinable()) {
      // stop() only takes once the accept loop runs.
      for (int i = 0; i < 500 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      m_server->stop();
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return *m_server; }
  // Binds and serves; routes must be registered before.
  void start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(m_port, 0);
    m_thread = std::jthread([this] { m_server->listen_after_bind(); });
  }
  int port() const { return m_port; }
  std::string url(std::string_view path, std::string_view scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, m_port, path);
  }

 private:
  std::unique_ptr<httplib::Server> m_server;
  int m_port = 0;
  std::jthread m_thread;
};

}  // namespace tessaly::test
