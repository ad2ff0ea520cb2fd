#pragma once
// A cpp-httplib server on 127.0.0.1 and a free port, run in its own thread and stopped on drop.

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessaly::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return m_server; }
  const std::atomic<bool>& stopping() const { return m_stopping; }

  void start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    // The socket already listens; connections wait in its backlog until the loop runs.
    m_thread = std::jthread([this] { m_server.listen_after_bind(); });
  }
  void stop() {
    m_stopping = true;
    m_server.stop();
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }

 private:
  httplib::Server m_server;
  std::atomic<bool> m_stopping{false};
  int m_port = 0;
  std::jthread m_thread;
};

}  // namespace tessaly::testing
