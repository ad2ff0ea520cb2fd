// The libcurl client against loopback servers started here: JSON, status as data, limits,
// downloads, redirects, protocols, TLS verification, cancellation.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/http/client.h"
#include "platform/process/run.h"

namespace tessaly::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An httplib server on 127.0.0.1 and a free port, run on its own thread until the test ends.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr)
      : m_server(server ? std::move(server) : std::make_unique<httplib::Server>()) {}
  ~LoopbackServer() {
    if (m_thread.joinable()) {
      // stop() only takes once the accept loop runs.
      for (int i = 0; i < 500 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      m_server->stop();
    }
  }
  httplib::Server& routes() { return *m_server; }
  // Binds and serves; routes must be registered before.
  void start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(m_port, 0);
    m_thread = std::jthread([this] { m_server->listen_after_bind(); });
  }
  std::string url(std::string_view path, std::string_view scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, m_port, path);
  }

 private:
  std::unique_ptr<httplib::Server> m_server;
  int m_port = 0;
  std::jthread m_thread;
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "http-test-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(m_path); }
  const std::filesystem::path& path() const { return m_path; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path m_path;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Options plain_http(Options options = {}) {
  options.protocols = "http";
  return options;
}

// "/drip" sends one byte per `interval` until the client goes away.
void add_drip_route(LoopbackServer& server, std::chrono::milliseconds interval) {
  server.routes().Get("/drip", [interval](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [interval](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(interval);
      return sink.write("x", 1);
    });
  });
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("no_proxy", "127.0.0.1,localhost", 1); }
  LoopbackServer m_server;
};

TEST_F(HttpClient, GetsAndPostsJson) {
  std::string seen_type;
  std::string seen_body;
  m_server.routes().Get("/manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"6.46.0"})", "application/json");
  });
  m_server.routes().Post("/events", [&](const httplib::Request& req, httplib::Response& res) {
    seen_type = req.get_header_value("Content-Type");
    seen_body = req.body;
    res.status = 201;
  });
  m_server.start();
  const Client client(plain_http());

  const auto got = client.get(m_server.url("/manifest.json"));
  ASSERT_TRUE(got.has_value()) << got.error().chain();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->header("content-type"), "application/json");
  const auto manifest = got->json();
  ASSERT_TRUE(manifest.has_value()) << manifest.error().chain();
  EXPECT_EQ((*manifest)["version"], "6.46.0");

  const nlohmann::json event = {{"event", "installer.installation_complete"}, {"steps", {1, 2}}};
  const auto posted = client.post_json(m_server.url("/events"), event);
  ASSERT_TRUE(posted.has_value()) << posted.error().chain();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(nlohmann::json::parse(seen_body), event);
}

TEST_F(HttpClient, NonSuccessStatusIsDataWithItsBody) {
  m_server.routes().Get(R"(/status/(\d+))",
                        [](const httplib::Request& req, httplib::Response& res) {
                          res.status = std::stoi(req.matches[1]);
                          res.set_content("body of " + std::string(req.matches[1]), "text/plain");
                        });
  m_server.start();
  const Client client(plain_http());
  for (const auto& [status, text] :
       std::vector<std::pair<long, std::string>>{{404, "404 Not Found"},
                                                 {500, "500 Internal Server Error"},
                                                 {429, "429 Too Many Requests"}}) {
    const auto response = client.get(m_server.url(fmt::format("/status/{}", status)));
    ASSERT_TRUE(response.has_value()) << response.error().chain();
    EXPECT_EQ(response->status, status);
    EXPECT_FALSE(response->ok());
    EXPECT_EQ(response->status_text(), text);
    EXPECT_EQ(response->body, fmt::format("body of {}", status));
  }
  const auto not_json = client.get(m_server.url("/status/200"));
  ASSERT_TRUE(not_json.has_value());
  EXPECT_THAT(not_json->json().error().chain(),
              StartsWith("Invalid JSON in response from '" + m_server.url("/status/200") + "': "));
}

TEST_F(HttpClient, BodyOverTheCapIsAnErrorNamingIt) {
  const std::string body(5000, 'x');
  m_server.routes().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
  // Without a length the cap is found while reading.
  m_server.routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 5; ++i) {
        sink.write(body.data(), 1000);
      }
      sink.done();
      return true;
    });
  });
  m_server.start();
  Options options = plain_http();
  options.max_body_bytes = 4096;
  for (const char* path : {"/sized", "/chunked"}) {
    const auto response = Client(options).get(m_server.url(path));
    ASSERT_FALSE(response.has_value()) << path;
    EXPECT_EQ(response.error().chain(),
              "Request to '" + m_server.url(path) +
                  "' failed: response body exceeds the limit of 4096 bytes");
  }
  options.max_body_bytes = 5000;
  EXPECT_EQ(Client(options).get(m_server.url("/chunked"))->body, body);
}

TEST_F(HttpClient, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  // A listening socket nobody accepts on: the connection opens, no answer ever comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = fmt::format("http://127.0.0.1:{}/never", ntohs(address.sin_port));

  Options options = plain_http();
  options.total_timeout = 300ms;
  const auto response = Client(options).get(url);
  ::close(listener);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().chain(), StartsWith("Request to '" + url + "' failed: "));
  EXPECT_THAT(response.error().chain(), HasSubstr("timed out"));
}

TEST_F(HttpClient, TooSlowTransferIsAborted) {
  add_drip_route(m_server, 200ms);
  m_server.start();
  Options options = plain_http();
  options.low_speed = LowSpeedLimit{.bytes_per_second = 100, .period = 1s};
  const auto response = Client(options).get(m_server.url("/drip"));
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().chain(), HasSubstr("Operation too slow"));
}

TEST_F(HttpClient, StopTokenCancelsTheTransfer) {
  add_drip_route(m_server, 50ms);
  m_server.start();
  std::stop_source stop;
  int chunks = 0;
  const auto response = Client(plain_http())
                            .download(
                                m_server.url("/drip"),
                                [&](std::string_view) {
                                  if (++chunks == 3) stop.request_stop();
                                  return ok();
                                },
                                {}, stop.get_token());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().chain(),
            "Request to '" + m_server.url("/drip") + "' failed: cancelled");
}

TEST_F(HttpClient, DownloadsToFileWithProgress) {
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>(i * 7 % 251);
  }
  m_server.routes().Get("/tool", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  m_server.start();
  ScratchDir dir;
  const auto target = dir.path() / "tool";
  std::ofstream(target) << "old";
  std::vector<Progress> events;
  const auto response = Client(plain_http())
                            .download_to_file(m_server.url("/tool"), target, 0755,
                                              [&](const Progress& p) { events.push_back(p); });
  ASSERT_TRUE(response.has_value()) << response.error().chain();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(read_text(target) == body);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"tool"});
  ASSERT_FALSE(events.empty());
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_GT(events[i].received, events[i - 1].received);
  }
  EXPECT_EQ(events.back().received, body.size());
  EXPECT_EQ(events.back().total, body.size());
}

TEST_F(HttpClient, FailedDownloadWritesNothing) {
  m_server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(std::string(100000, 'e'), "text/html");
  });
  m_server.routes().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    // Announces more than it sends: the transfer ends short.
    res.set_header("Content-Length", "100000");
    res.set_content_provider(100000, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("partial", 7);
                               return false;
                             });
  });
  m_server.start();
  ScratchDir dir;
  const auto target = dir.path() / "kubectl";
  std::ofstream(target) << "old";

  int delivered = 0;
  const Client client(plain_http());
  const auto missing = client.download(m_server.url("/missing"), [&](std::string_view) {
    ++delivered;
    return ok();
  });
  ASSERT_TRUE(missing.has_value()) << missing.error().chain();
  EXPECT_EQ(missing->status_text(), "404 Not Found");
  EXPECT_EQ(missing->body, "");
  EXPECT_EQ(delivered, 0);

  const auto to_file = client.download_to_file(m_server.url("/missing"), target, 0755);
  ASSERT_TRUE(to_file.has_value()) << to_file.error().chain();
  EXPECT_EQ(to_file->status, 404);
  const auto cut_short = client.download_to_file(m_server.url("/short"), target, 0755);
  ASSERT_FALSE(cut_short.has_value());
  EXPECT_THAT(cut_short.error().chain(),
              StartsWith("Failed to read the response body from '" + m_server.url("/short") +
                         "': transfer closed with"));
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"kubectl"});
}

TEST_F(HttpClient, FollowsRedirectsWithinAllowedProtocolsAndCount) {
  m_server.routes().Get(
      "/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
  m_server.routes().Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("moved here", "text/plain");
  });
  m_server.routes().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1:1/x");
  });
  m_server.routes().Get(
      "/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  m_server.start();
  const Client client(plain_http());
  const auto moved = client.get(m_server.url("/old"));
  ASSERT_TRUE(moved.has_value()) << moved.error().chain();
  EXPECT_EQ(moved->body, "moved here");
  EXPECT_EQ(moved->effective_url, m_server.url("/new"));

  const auto to_ftp = client.get(m_server.url("/to-ftp"));
  ASSERT_FALSE(to_ftp.has_value());
  EXPECT_THAT(to_ftp.error().chain(), HasSubstr("ftp"));
  const auto loop = client.get(m_server.url("/loop"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_THAT(loop.error().chain(), HasSubstr("Maximum (10) redirects followed"));
}

TEST_F(HttpClient, DefaultsRefusePlainHttpAndUntrustedCertificates) {
  ScratchDir dir;
  const auto key = dir.path() / "key.pem";
  const auto cert = dir.path() / "cert.pem";
  const auto made = process::run(process::Command{
      .program = "openssl",
      .args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
               "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", cert.string()}});
  ASSERT_TRUE(made.has_value() && made->success())
      << (made ? made->stderr_text : made.error().chain());
  LoopbackServer tls(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  tls.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  tls.start();
  m_server.start();

  const auto untrusted = Client().get(tls.url("/", "https"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error().chain(), HasSubstr("certificate"));
  const auto plain = Client().get(m_server.url("/"));
  ASSERT_FALSE(plain.has_value());
  EXPECT_THAT(plain.error().chain(), HasSubstr("\"http\" not supported"));
}

}  // namespace
}  // namespace tessaly::http
