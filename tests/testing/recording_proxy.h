#pragma once
// A forward proxy that refuses everything: it reads one request per connection, records its
// first line ("CONNECT 127.0.0.1:6443 HTTP/1.1") and answers 403. Listens on 127.0.0.1 and a
// free port until it is destroyed.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testing/loopback_server.h"

namespace tessaly::testing {

class RecordingProxy {
 public:
  RecordingProxy() : m_thread([this](std::stop_token stop) { serve(stop); }) {}
  ~RecordingProxy() {
    m_thread.request_stop();
    m_thread.join();
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}", m_listener.port()); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd ready{m_listener.fd(), POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int client = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) break;
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(request.substr(0, request.find("\r\n")));
      }
      constexpr std::string_view k_refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      [[maybe_unused]] const ssize_t sent = ::write(client, k_refusal.data(), k_refusal.size());
      ::close(client);
    }
  }

  // Its connections are accepted here, one at a time.
  const test::SilentListener m_listener;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::jthread m_thread;
};

}  // namespace tessaly::testing
