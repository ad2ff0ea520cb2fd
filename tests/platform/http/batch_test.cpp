// Batches on one multi handle and connection reuse, against a loopback HTTP server.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/http/client.h"
#include "testing/loopback_server.h"

namespace tessaly::http {
namespace {

using namespace std::chrono_literals;

// "/wait/<ms>" answers after that many milliseconds; "/hang" only when the server stops. Each
// request's client port is recorded: the same port means the same connection.
class BatchServer {
 public:
  // Both routes are registered before start(). /wait echoes its millisecond count as the body, so
  // each response shows which request it answers.
  BatchServer() {
    m_server.routes().Get(
        R"(/wait/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
          record(req);
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.matches[1])));
          res.set_content(req.matches[1], "text/plain");
        });
    // /hang sends nothing until the server begins stopping, polling every 10 ms. A batch that
    // returns early therefore proves it left the request unfinished.
    m_server.routes().Get("/hang", [this](const httplib::Request& req, httplib::Response&) {
      record(req);
      while (!m_server.stopping()) std::this_thread::sleep_for(10ms);
    });
    m_server.start();
  }
  std::string url(const std::string& path) const { return m_server.url(path); }
  // Returns a copy taken under the lock, because handlers on server threads may still be
  // recording.
  std::vector<int> ports() const {
    std::lock_guard lock(m_mutex);
    return m_ports;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(m_mutex);
    m_ports.push_back(req.remote_port);
  }
  test::LoopbackServer m_server;
  mutable std::mutex m_mutex;
  std::vector<int> m_ports;
};

// Allows plain http, which the loopback server speaks, and sets the proxy option to an empty
// string.
Options batch_options() {
  Options options;
  options.protocols = "http";
  options.proxy = "";
  return options;
}

// Keeps the paths' order: the index the batch callback receives is a position in this vector.
std::vector<Request> gets(const BatchServer& server, const std::vector<std::string>& paths) {
  std::vector<Request> requests;
  for (const auto& path : paths) requests.push_back(Request{.url = server.url(path)});
  return requests;
}

TEST(TransportBatch, ReportsEachRequestInCompletionOrder) {
  BatchServer server;
  CurlTransport transport;
  std::vector<std::pair<std::size_t, std::string>> reported;
  const auto done =
      Client(batch_options(), transport)
          .perform_batch(gets(server, {"/wait/600", "/wait/0", "/wait/300"}),
                         [&](std::size_t index, Result<Response> response) {
                           reported.emplace_back(
                               index, response ? response->body : response.error().chain());
                           return BatchStep::Continue;
                         });
  ASSERT_TRUE(done.has_value()) << done.error().chain();
  // Indexes 0, 1 and 2 wait 600, 0 and 300 ms, so they finish as 1, 2, 0 rather than in submission
  // order.
  const std::vector<std::pair<std::size_t, std::string>> expected{{1, "0"}, {2, "300"}, {0, "600"}};
  EXPECT_EQ(reported, expected);
}

TEST(TransportBatch, CallbackOrStopRequestEndsItWithoutTheRest) {
  BatchServer server;
  CurlTransport transport;
  const Client client(batch_options(), transport);
  // The callback stops at the first answer; the hanging requests are never reported.
  std::vector<std::size_t> reported;
  // Only /wait/0 can answer. Returning Stop at index 1 must end the batch with success while both
  // /hang requests are still open.
  const auto stopped = client.perform_batch(gets(server, {"/hang", "/wait/0", "/hang"}),
                                            [&](std::size_t index, Result<Response>) {
                                              reported.push_back(index);
                                              return BatchStep::Stop;
                                            });
  ASSERT_TRUE(stopped.has_value()) << stopped.error().chain();
  EXPECT_EQ(reported, std::vector<std::size_t>{1});

  // The second batch holds only hanging requests; a stop request after 100 ms must end it with the
  // error 'cancelled'.
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto cancelled = client.perform_batch(
      gets(server, {"/hang", "/hang"}),
      [&](std::size_t index, Result<Response>) {
        reported.push_back(index);
        return BatchStep::Continue;
      },
      stop.get_token());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().chain(), "cancelled");
  // reported still holds only the index from the first batch, so the cancelled batch called back
  // for neither request.
  EXPECT_EQ(reported.size(), 1u);
}

TEST(TransportBatch, ConnectionsPerHostAreCappedAndQueuedRequestsDoNotTimeOut) {
  BatchServer server;
  CurlTransport transport;
  // Two rounds over 8 connections: the second round waits longer than the connect time-out.
  // That is still over a second, the time a connection whose first SYN the loopback server's
  // short listen queue dropped needs to get in.
  const std::vector<std::string> paths(16, "/wait/2000");
  Options options = batch_options();
  options.connect_timeout = 1500ms;
  std::vector<std::string> failures;
  const auto done = Client(options, transport)
                        .perform_batch(gets(server, paths), [&](std::size_t, Result<Response> r) {
                          if (!r || r->status != 200) {
                            failures.push_back(r ? r->status_text() : r.error().chain());
                          }
                          return BatchStep::Continue;
                        });
  ASSERT_TRUE(done.has_value()) << done.error().chain();
  // An empty list means the second round still succeeded, although it waited about 2 s in the
  // queue, past the 1.5 s connect time-out.
  EXPECT_EQ(failures, std::vector<std::string>{});
  const std::vector<int> ports = server.ports();
  // Each connection has its own client port, so at most 8 distinct ports means at most 8
  // connections served the 16 requests.
  EXPECT_LE(std::set<int>(ports.begin(), ports.end()).size(), 8u);
}

TEST(TransportBatch, ReuseKeepsTheConnectionForTheNextCall) {
  // A fresh server for each mode keeps the ports of the two runs apart. Keep must use one
  // connection for three gets, and Off a new one for each.
  for (const auto reuse : {ConnectionReuse::Off, ConnectionReuse::Keep}) {
    BatchServer server;
    CurlTransport transport(reuse);
    const Client client(batch_options(), transport);
    for (int i = 0; i < 3; ++i) {
      const auto response = client.get(server.url("/wait/0"));
      ASSERT_TRUE(response.has_value()) << response.error().chain();
    }
    const std::vector<int> ports = server.ports();
    const std::size_t connections = std::set<int>(ports.begin(), ports.end()).size();
    EXPECT_EQ(connections, reuse == ConnectionReuse::Keep ? 1u : 3u);
  }
}

}  // namespace
}  // namespace tessaly::http
