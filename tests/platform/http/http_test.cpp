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
#include "support/files.h"
#include "testing/loopback_server.h"

namespace tessaly::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using tessaly::test::LoopbackServer;

// The text of a file, empty when it cannot be read (not there yet).
std::string file_text(const std::filesystem::path& path) { return read_file(path).value_or(""); }

// Lists a directory's file names in sorted order, so tests can check that a download left no extra
// files beside its target.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Allows plain http, which default Options refuse, as the last test checks.
Options plain_http(Options options = {}) {
  options.protocols = "http";
  return options;
}

// "/drip" sends one byte per `interval` until the client goes away.
void add_drip_route(LoopbackServer& server, std::chrono::milliseconds interval) {
  server.routes().Get("/drip", [interval](const httplib::Request&, httplib::Response& res) {
    // Each call sleeps and then writes one byte; returning the write's result stops the provider
    // once a write fails.
    res.set_chunked_content_provider("text/plain", [interval](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(interval);
      return sink.write("x", 1);
    });
  });
}

class HttpClient : public ::testing::Test {
 protected:
  // no_proxy keeps loopback requests off any proxy set in the environment, which libcurl reads.
  void SetUp() override { ::setenv("no_proxy", "127.0.0.1,localhost", 1); }
  LoopbackServer m_server;
};

TEST_F(HttpClient, GetsAndPostsJson) {
  std::string seen_type;
  std::string seen_body;
  m_server.routes().Get("/manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"6.46.0"})", "application/json");
  });
  // The handler copies the Content-Type and body into locals captured by reference, which are read
  // after post_json returns.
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
  // The header is looked up in lower case while the server sent Content-Type, so the lookup
  // ignores case.
  EXPECT_EQ(got->header("content-type"), "application/json");
  const auto manifest = got->json();
  ASSERT_TRUE(manifest.has_value()) << manifest.error().chain();
  EXPECT_EQ((*manifest)["version"], "6.46.0");

  const nlohmann::json event = {{"event", "installer.installation_complete"}, {"steps", {1, 2}}};
  const auto posted = client.post_json(m_server.url("/events"), event);
  ASSERT_TRUE(posted.has_value()) << posted.error().chain();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(seen_type, "application/json");
  // The body is parsed back rather than compared as text, so key order and spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(seen_body), event);
}

TEST_F(HttpClient, ServesConcurrentRequestsFromManyThreads) {
  m_server.routes().Get(R"(/echo/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1], "text/plain");
  });
  m_server.start();
  const Client client(plain_http());
  // Eight threads share one const Client and make five requests each, writing only slot t * 5 + i;
  // thread 2's fourth request fills slot 13. An error stores its text, so a mismatch shows it.
  std::vector<std::string> bodies(8 * 5);
  {
    // Leaving this block destroys the jthreads, which joins them before the bodies are checked.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < 5; ++i) {
          const std::size_t n = t * 5 + i;
          const auto response = client.get(m_server.url(fmt::format("/echo/{}", n)));
          bodies[n] = response ? response->body : response.error().chain();
        }
      });
    }
  }
  for (std::size_t n = 0; n < bodies.size(); ++n) {
    EXPECT_EQ(bodies[n], std::to_string(n));
  }
}

TEST_F(HttpClient, NonSuccessStatusIsDataWithItsBody) {
  m_server.routes().Get(R"(/status/(\d+))",
                        [](const httplib::Request& req, httplib::Response& res) {
                          res.status = std::stoi(req.matches[1]);
                          res.set_content("body of " + std::string(req.matches[1]), "text/plain");
                        });
  m_server.start();
  const Client client(plain_http());
  // Each status comes back as a Response, not an error. ok() is false, status_text joins the code
  // and reason phrase, and the body is intact.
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
  // This 200 carries a plain-text body, so json() fails with a message that names the URL.
  const auto not_json = client.get(m_server.url("/status/200"));
  ASSERT_TRUE(not_json.has_value());
  EXPECT_THAT(not_json->json().error().chain(),
              StartsWith("Invalid JSON in response from '" + m_server.url("/status/200") + "': "));
}

TEST_F(HttpClient, BodyOverTheCapIsAnErrorNamingIt) {
  // The 5000-byte body is tested against a limit of 4096; /sized announces its length up front.
  const std::string body(5000, 'x');
  m_server.routes().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
  // Without a length the cap is found while reading.
  m_server.routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // Five writes of 1000 bytes send the same 5000 bytes without a length.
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
    // Both routes fail with the same text, so the limit holds whether or not a length was
    // announced.
    EXPECT_EQ(response.error().chain(),
              "Request to '" + m_server.url(path) +
                  "' failed: response body exceeds the limit of 4096 bytes");
  }
  // A limit of exactly 5000 accepts the 5000-byte body, so the limit is inclusive.
  options.max_body_bytes = 5000;
  EXPECT_EQ(Client(options).get(m_server.url("/chunked"))->body, body);

  // Truncating instead: the first bytes are kept and the cut is marked, not an error.
  options.max_body_bytes = 4096;
  options.truncate_body = true;
  for (const char* path : {"/sized", "/chunked"}) {
    const auto response = Client(options).get(m_server.url(path));
    ASSERT_TRUE(response.has_value()) << path << ": " << response.error().chain();
    EXPECT_EQ(response->status, 200) << path;
    EXPECT_EQ(response->body, body.substr(0, 4096)) << path;
    EXPECT_TRUE(response->truncated) << path;
  }
  // With truncation on, a body within the limit is not marked truncated.
  options.max_body_bytes = 5000;
  const auto whole = Client(options).get(m_server.url("/sized"));
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->truncated);
}

TEST_F(HttpClient, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  // The connection opens, no answer ever comes.
  const tessaly::test::SilentListener listener;
  const std::string url = fmt::format("http://127.0.0.1:{}/never", listener.port());

  // The 300 ms total limit ends the wait. Since no headers arrived, the failure is not a body read
  // error, unlike in the next test.
  Options options = plain_http();
  options.total_timeout = 300ms;
  const auto response = Client(options).get(url);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().chain(), StartsWith("Request to '" + url + "' failed: "));
  EXPECT_THAT(response.error().chain(), HasSubstr("timed out"));
  EXPECT_FALSE(is_body_read_error(response.error()));
}

TEST_F(HttpClient, TimeOutAfterTheHeadersIsABodyReadFailure) {
  // Headers go out at once; the body never comes.
  m_server.routes().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    // The provider writes nothing and returns true after each 100 ms sleep, so the headers go out
    // but the body never starts. The 300 ms limit then strikes while the body is being read.
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink&) {
      std::this_thread::sleep_for(100ms);
      return true;
    });
  });
  m_server.start();
  Options options = plain_http();
  options.total_timeout = 300ms;
  const auto response = Client(options).get(m_server.url("/stall"));
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().chain(),
              StartsWith("Failed to read the response body from '" + m_server.url("/stall")));
  EXPECT_TRUE(is_body_read_error(response.error()));
}

TEST_F(HttpClient, TooSlowTransferIsAborted) {
  add_drip_route(m_server, 200ms);
  m_server.start();
  Options options = plain_http();
  // One byte per 200 ms is about 5 bytes per second, under the 100 bytes per second required over
  // 1 s, so the transfer is aborted.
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
                                  // Stop is requested from inside the third chunk callback; the
                                  // download must then end with 'cancelled' instead of running on
                                  // with the drip.
                                  if (++chunks == 3) stop.request_stop();
                                  return ok();
                                },
                                {}, stop.get_token());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().chain(),
            "Request to '" + m_server.url("/drip") + "' failed: cancelled");
}

TEST_F(HttpClient, DownloadsToFileWithProgress) {
  // 3 << 20 is 3145728 bytes. The i * 7 % 251 pattern varies from byte to byte, so a lost or
  // reordered chunk changes the file.
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>(i * 7 % 251);
  }
  m_server.routes().Get("/tool", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  m_server.start();
  TempDir dir = TempDir::create("http-test-").value();
  const auto target = dir.path() / "tool";
  // The existing file at the target must be replaced. The result must carry mode 0755 and leave
  // only the target in the directory.
  std::ofstream(target) << "old";
  std::vector<Progress> events;
  const auto response = Client(plain_http())
                            .download_to_file(m_server.url("/tool"), target, 0755,
                                              [&](const Progress& p) { events.push_back(p); });
  ASSERT_TRUE(response.has_value()) << response.error().chain();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(file_text(target) == body);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tool"});
  ASSERT_FALSE(events.empty());
  // Progress must grow strictly, and the last event must report the whole body as both received
  // and total.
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
    // The provider writes 7 bytes and returns false, closing the connection before the announced
    // 100000 bytes.
    res.set_content_provider(100000, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("partial", 7);
                               return false;
                             });
  });
  m_server.start();
  TempDir dir = TempDir::create("http-test-").value();
  const auto target = dir.path() / "kubectl";
  std::ofstream(target) << "old";

  int delivered = 0;
  const Client client(plain_http());
  // A 404 returns a Response with an empty body, and the callback never gets a chunk, even though
  // the server sent 100000 bytes.
  const auto missing = client.download(m_server.url("/missing"), [&](std::string_view) {
    ++delivered;
    return ok();
  });
  ASSERT_TRUE(missing.has_value()) << missing.error().chain();
  EXPECT_EQ(missing->status_text(), "404 Not Found");
  EXPECT_EQ(missing->body, "");
  EXPECT_EQ(delivered, 0);

  // download_to_file also returns the 404 as data; the check below confirms the old file is
  // untouched.
  const auto to_file = client.download_to_file(m_server.url("/missing"), target, 0755);
  ASSERT_TRUE(to_file.has_value()) << to_file.error().chain();
  EXPECT_EQ(to_file->status, 404);
  const auto cut_short = client.download_to_file(m_server.url("/short"), target, 0755);
  ASSERT_FALSE(cut_short.has_value());
  EXPECT_THAT(cut_short.error().chain(),
              StartsWith("Failed to read the response body from '" + m_server.url("/short") +
                         "': transfer closed with"));
  // Neither the 404 nor the short transfer replaced the old file or left another file beside it.
  EXPECT_EQ(file_text(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kubectl"});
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
  // effective_url reports where the redirect led, not the URL that was requested.
  EXPECT_EQ(moved->effective_url, m_server.url("/new"));

  // A redirect to ftp fails because only http is allowed, and /loop stops at the limit of 10
  // redirects.
  const auto to_ftp = client.get(m_server.url("/to-ftp"));
  ASSERT_FALSE(to_ftp.has_value());
  EXPECT_THAT(to_ftp.error().chain(), HasSubstr("ftp"));
  const auto loop = client.get(m_server.url("/loop"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_THAT(loop.error().chain(), HasSubstr("Maximum (10) redirects followed"));
}

TEST_F(HttpClient, DefaultsRefusePlainHttpAndUntrustedCertificates) {
  TempDir dir = TempDir::create("http-test-").value();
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

  // Default Options are used here: the TLS request fails on its certificate and the plain request
  // on the http scheme.
  const auto untrusted = Client().get(tls.url("/", "https"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error().chain(), HasSubstr("certificate"));
  const auto plain = Client().get(m_server.url("/"));
  ASSERT_FALSE(plain.has_value());
  EXPECT_THAT(plain.error().chain(), HasSubstr("\"http\" not supported"));
}

}  // namespace
}  // namespace tessaly::http
