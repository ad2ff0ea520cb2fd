// The HTTP-01 probe without nodes that answer: the name check against the system resolver,
// the polling against raw loopback servers, and the whole probe when no listener can start.

#include "commons/preflight/probe.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/loopback_server.h"
#include "testing/sshd_fixture.h"

namespace tessaly::config::http01 {
namespace {

using namespace std::chrono_literals;
using tessaly::test::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view k_token = "0f8a6c1e-3d2b-4f5a-9c7e-1b2d3e4f5a6b";

// A loopback TCP server that answers every connection with the same bytes and closes it.
// Without bytes it never answers: connections are accepted by the kernel and left waiting.
class RawServer {
 public:
  explicit RawServer(std::optional<std::string> reply) : m_reply(std::move(reply)) {
    if (m_reply) m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~RawServer() { m_thread = {}; }

  std::uint16_t port() const { return m_listener.port(); }
  int connections() const { return m_connections; }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd pfd{m_listener.fd(), POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      const int client = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++m_connections;
      char request[4096];
      (void)::recv(client, request, sizeof request, 0);
      std::string_view rest = *m_reply;
      while (!rest.empty()) {
        const ssize_t sent = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
      ::close(client);
    }
  }

  std::optional<std::string> m_reply;
  tessaly::test::SilentListener m_listener;
  std::atomic<int> m_connections{0};
  std::jthread m_thread;
};

std::string response(int status, std::string_view body,
                     std::string_view content_type = "text/plain") {
  return fmt::format(
      "HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, content_type, body.size(), body);
}

ProbeSettings fast(std::uint16_t http_port, int attempts = 3) {
  ProbeSettings settings;
  settings.http_port = http_port;
  settings.first_pause = 0ms;
  settings.attempts = attempts;
  settings.retry_pause = 10ms;
  settings.request_timeout = 300ms;
  return settings;
}

KubernetesProvisioningNodeConfig node(std::string hostname) {
  return {std::move(hostname), std::nullopt, std::nullopt, std::nullopt};
}

std::vector<const KubernetesProvisioningNodeConfig*> pointers(
    const std::vector<KubernetesProvisioningNodeConfig>& nodes) {
  std::vector<const KubernetesProvisioningNodeConfig*> out;
  for (const auto& n : nodes) out.push_back(&n);
  return out;
}

// A step's failure text; none when it succeeded.
std::optional<std::string> failure_of(const Result<void>& result) {
  if (result) return std::nullopt;
  return result.error().chain();
}

TEST(Http01DnsCheck, ComparesNodeNamesWithTheDomainsAddressesAsTexts) {
  struct Case {
    const char* domain;
    std::vector<std::string> hosts;
    std::optional<DnsCheck> expected;  // none: the DNS failure
    std::string log;
  };
  const Case cases[] = {
      {"localhost",
       {"10.0.0.9", "127.0.0.1"},
       DnsCheck::Passed,
       "INFO HTTP-01 validation: DNS check passed — 'localhost' resolves to a node address."},
      {"::1", {"::1"}, DnsCheck::Passed, ""},
      {"127.0.0.1",
       {"localhost"},
       DnsCheck::NotPassed,
       "INFO HTTP-01 validation: '127.0.0.1' resolves to none of the node addresses — "
       "             falling back to the reachability probe."},
      {"localhost", {"localhost"}, DnsCheck::Passed, ""},
      // Texts, not addresses: leading zeros or upper case never match.
      {"127.0.0.1", {"127.0.0.01"}, DnsCheck::NotPassed, ""},
      {"::1", {"0:0::1", "::0001"}, DnsCheck::NotPassed, ""},
      {"127.0.0.1", {}, DnsCheck::NotPassed, ""},
      // A failed lookup fails even for a node named as the domain.
      {"nothing-here.invalid",
       {"nothing-here.invalid"},
       std::nullopt,
       "WARN HTTP-01 validation: DNS check failed: failed to lookup address information: "},
      {"", {""}, std::nullopt, "WARN HTTP-01 validation: DNS check failed: invalid domain name ''"},
      {"x@127.0.0.1",
       {"127.0.0.1"},
       std::nullopt,
       "WARN HTTP-01 validation: DNS check failed: invalid domain name 'x@127.0.0.1'"},
      {"a.com/p?",
       {},
       std::nullopt,
       "WARN HTTP-01 validation: DNS check failed: invalid domain name 'a.com/p?'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    std::vector<KubernetesProvisioningNodeConfig> nodes;
    for (const auto& host : c.hosts) nodes.push_back(node(host));
    LogCapture log;
    const auto result = http01_dns_check(c.domain, pointers(nodes));
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error().chain();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().chain(), k_http01_dns_failure);
    }
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[0], fmt::format("INFO HTTP-01 validation: resolving domain '{}'...", c.domain));
    if (!c.log.empty()) {
      EXPECT_THAT(lines[1], StartsWith(c.log));
    }
  }
}

TEST(Http01Poll, AnyStatusPassesWhenTheBodyHoldsTheToken) {
  const std::string token(k_token);
  const std::string cases[] = {
      response(404, token),
      response(500, token),
      response(200, "before " + token + " after"),
      // ISO-8859-1 text around it is decoded first.
      response(200, "caf\xe9 " + token, "text/plain; charset=ISO-8859-1"),
  };
  for (const auto& reply : cases) {
    RawServer server(reply);
    LogCapture log;
    EXPECT_EQ(failure_of(poll_http01_token("127.0.0.1", k_token, fast(server.port()))),
              std::nullopt)
        << reply;
    EXPECT_EQ(server.connections(), 1);
    EXPECT_THAT(log.lines(),
                ElementsAre(fmt::format("INFO HTTP-01 validation: sending GET http://127.0.0.1:{}/",
                                        server.port())));
  }
}

TEST(Http01Poll, EveryAttemptFailsAndTheLastFailureIsReturned) {
  std::string upper(k_token);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  RawServer mismatch(response(200, upper));
  const std::uint16_t closed_port = tessaly::testing::free_loopback_port();
  RawServer silent(std::nullopt);
  RawServer cut_short("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
  const std::string huge(10u << 20, 'x');
  RawServer large(response(200, huge));
  RawServer escaped(response(200, "say \"hi\"\n\tbye\x01"));

  struct Case {
    const char* name;
    std::uint16_t port;
    std::string warn;          // every attempt's warning, after "attempt {n}"
    std::string last_failure;  // prefix
  };
  const std::string url_of_closed = fmt::format("http://127.0.0.1:{}/", closed_port);
  Case cases[] = {
      {"upper-case token", mismatch.port(), fmt::format(" (body: \"{}\"), retrying...", upper),
       fmt::format("Failed to validated token: expected {}, got {}", k_token, upper)},
      {"refused", closed_port, ": ", "Failed to make GET request to " + url_of_closed + ": "},
      {"never answers", silent.port(), ": ",
       fmt::format("Failed to make GET request to http://127.0.0.1:{}/: ", silent.port())},
      {"body cut short", cut_short.port(), ": ", "Failed to read body on attempt: "},
      {"10 MiB body", large.port(),
       fmt::format(" (body: \"{}\" … (truncated, 10485760 bytes)), retrying...",
                   std::string(512, 'x')),
       fmt::format("Failed to validated token: expected {}, got {}… (truncated, 10485760 bytes)",
                   k_token, std::string(512, 'x'))},
      {"control characters", escaped.port(),
       " (body: \"say \\\"hi\\\"\\n\\tbye\\u{1}\"), retrying...",
       fmt::format("Failed to validated token: expected {}, got say \"hi\"\n\tbye\x01", k_token)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const auto failure = failure_of(poll_http01_token("127.0.0.1", k_token, fast(c.port)));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(*failure, StartsWith(c.last_failure));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4U);
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string& line = lines[static_cast<std::size_t>(attempt) + 1];
      EXPECT_THAT(line, StartsWith("WARN HTTP-01 validation: "));
      EXPECT_THAT(line, HasSubstr(fmt::format("attempt {}{}", attempt, c.warn)));
    }
    // Three pauses follow the three failures.
    EXPECT_GE(elapsed, 30ms);
  }
}

TEST(Http01Poll, TimedOutRequestNamesTheTimeLimit) {
  RawServer silent(std::nullopt);
  LogCapture log;
  const auto failure = failure_of(poll_http01_token("127.0.0.1", k_token, fast(silent.port(), 1)));
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(*failure, HasSubstr("timed out"));
  EXPECT_THAT(log.lines().at(1),
              StartsWith(fmt::format("WARN HTTP-01 validation: GET http://127.0.0.1:{}/ failed on "
                                     "attempt 0: ",
                                     silent.port())));
}

TEST(Http01Poll, StopRequestEndsThePollingAtOnce) {
  tessaly::test::SilentListener silent;
  ProbeSettings settings;  // production pauses and limits: 15 attempts would take about 45 s
  settings.http_port = silent.port();
  for (const auto wait : {0ms, 700ms}) {  // in the first pause, then in a request
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(wait);
      stop.request_stop();
    });
    LogCapture log;
    EXPECT_EQ(failure_of(poll_http01_token("127.0.0.1", k_token, settings, stop.get_token())),
              "the check was interrupted");
    EXPECT_EQ(log.count("WARN"), 0U);
  }
}

TEST(Http01Probe, ListenerCommandServesTheTokenOnPort80) {
  EXPECT_EQ(
      listener_command(15, 80, k_token),
      R"(timeout 15 bash -c 'while true; do printf "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 36\r\nConnection: close\r\n\r\n0f8a6c1e-3d2b-4f5a-9c7e-1b2d3e4f5a6b" | sudo nc -l -p 80 -q 1; done')");
}

TEST(Http01Probe, NoNodesFailsWithoutDrawingAToken) {
  tessaly::testing::TempTree tree("http01");
  LogCapture log;
  const auto result = failure_of(run_http01_probe_blocking("127.0.0.1", {}, SshConfig{},
                                                           tree.path() / "known_hosts", fast(1)));
  EXPECT_EQ(result, k_reachability_failure);
  EXPECT_THAT(log.lines(),
              ElementsAre(StartsWith("INFO HTTP-01 validation: resolving domain"),
                          StartsWith("INFO HTTP-01 validation: '127.0.0.1' resolves to none"),
                          "WARN HTTP-01 validation: HTTP reachability check failed: HTTP-01 "
                          "validation: node list is empty"));
}

TEST(Http01Probe, NodesThatCannotBeReachedFailAfterEveryAttempt) {
  tessaly::testing::TempTree tree("http01");
  RawServer other(response(200, "someone else's site"));
  // The key file does not exist: the listener ends before any network action, silently.
  SshConfig ssh{"ops", {tree.path() / "id.pub"}, {tree.path() / "id"}, std::nullopt};
  std::vector<KubernetesProvisioningNodeConfig> nodes{node("localhost")};
  LogCapture log;
  const auto result = failure_of(run_http01_probe_blocking(
      "127.0.0.1", pointers(nodes), ssh, tree.path() / "known_hosts", fast(other.port(), 2)));
  EXPECT_EQ(result, k_reachability_failure);
  // The listener logs on its own thread; the probe's own lines keep their order.
  std::vector<std::string> lines;
  std::string token;
  for (const auto& line : log.lines()) {
    if (line.starts_with("INFO HTTP-01 validation: starting nc listener on ")) {
      EXPECT_THAT(line, ::testing::MatchesRegex("INFO HTTP-01 validation: starting nc listener on "
                                                "localhost with token '[-0-9a-f]+'"));
      token = line.substr(line.size() - 37, 36);
    } else {
      lines.push_back(line);
    }
  }
  ASSERT_EQ(token.size(), 36U);
  EXPECT_EQ(token[14], '4');  // version 4
  ASSERT_EQ(lines.size(), 6U) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[3], StartsWith("WARN HTTP-01 validation: token mismatch on attempt 0"));
  EXPECT_THAT(lines[4], StartsWith("WARN HTTP-01 validation: token mismatch on attempt 1"));
  EXPECT_EQ(lines[5],
            "WARN HTTP-01 validation: HTTP reachability check failed: Failed to "
            "validated token: expected " +
                token + ", got someone else's site");
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "known_hosts"));
}

TEST(Http01Probe, ConfigurationCheckRefusesAMalformedDomainWithoutNetwork) {
  tessaly::testing::TempTree tree("http01");
  Config config;
  config.cert_manager = CertManagerInput{CertManagerInput::Http01{"ops@example.com"}};
  KubernetesClusterConfig cluster;
  cluster.control_plane_nodes = {node("10.1.2.3")};
  config.infrastructure = Infrastructure{Infrastructure::K8sInstallation{cluster}};
  config.settings.ssh = SshConfig{"ops", {""}, {""}, std::nullopt};
  config.settings.global = GlobalApplicationValues{"x@10.1.2.3"};
  LogCapture log;
  const auto error = check_http01(config, make_http01_probe(tree.path() / "known_hosts"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, k_http01_failed_code);
  EXPECT_EQ(error->message, k_http01_dns_failure);
  EXPECT_EQ(log.count("WARN HTTP-01 validation: DNS check failed: invalid domain name"), 1U);
}

}  // namespace
}  // namespace tessaly::config::http01
