// The sinks against a loopback collector (cpp-httplib): what arrives, and the one line logged
// for each way the exchange can end.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/telemetry/config.h"
#include "commons/telemetry/datalake.h"
#include "testing/log_capture.h"
#include "testing/loopback_server.h"

namespace tessaly {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// One request as the collector saw it, copied out of the handler so a test can inspect it after
// send returns.
struct Received {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

// Answers every request with `status` (and a Location for a 3xx) and records it.
class Collector {
 public:
  // The handler runs on the server's threads, so each record is appended under m_mutex, and
  // received() copies the list under the same lock.
  explicit Collector(int status) {
    const auto answer = [this, status](const httplib::Request& request,
                                       httplib::Response& response) {
      {
        std::lock_guard lock(m_mutex);
        m_received.push_back(
            {request.method, request.path, request.get_header_value("Content-Type"), request.body});
      }
      response.status = status;
      // A Location is set only for 3xx answers; if the sink followed it, the collector would
      // record a second request, to /elsewhere, which the single-request checks below would catch.
      if (status >= 300 && status <= 399) response.set_header("Location", "/elsewhere");
      // A 204 answer must carry no body under HTTP, so only the other statuses get the 64 KiB of
      // filler.
      if (status != 204) response.set_content(std::string(64 * 1024, 'x'), "text/plain");
    };
    // The ".*" patterns catch every path for POST and GET, so a request to a wrong path or a
    // redirected GET is still recorded rather than answered by the server's own 404.
    m_server.routes().Post(".*", answer).Get(".*", answer);
    m_server.start();
  }
  // The URL with an empty path, that is scheme, host and port, used both as the sink's origin and
  // as the prefix expected in log lines.
  std::string origin() const { return m_server.url(""); }
  std::vector<Received> received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  test::LoopbackServer m_server;
  mutable std::mutex m_mutex;
  std::vector<Received> m_received;
};

// Wall-clock milliseconds since the epoch, the scale of the record's time_triggered and time_sent
// that the tests compare it with.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TelemetryEvent sample_event() {
  TelemetryEvent event;
  event.installer_version = "6.45.6";
  event.deployment_id = "5d9c3a1e-7f2b-4c68-9e01-b2a4d6f8c0e3";
  event.steps = {{"kubeconfig", "Kubernetes Credentials Setup", StepOutcome::Completed, 4, {}}};
  event.vm_count = 3;
  return event;
}

class TelemetryCollectorTest : public ::testing::Test {
 protected:
  // Keeps loopback requests off any proxy set in the environment, so they reach the local
  // collector.
  void SetUp() override { ::setenv("no_proxy", "127.0.0.1", 1); }
  test::LogCapture m_log;
};

TEST_F(TelemetryCollectorTest, EachKindArrivesAsOneRecord) {
  // A version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::pair<TelemetryEventKind, const char*> kinds[] = {
      {TelemetryEventKind::Complete, "installer.installation_complete"},
      {TelemetryEventKind::Failed, "installer.installation_failed"},
      {TelemetryEventKind::Canceled, "installer.installation_canceled"}};
  for (const auto& [kind, name] : kinds) {
    // A fresh collector per kind, so each received list holds only that kind's request.
    Collector collector(200);
    // before and after bracket send, so both time fields must fall between them, with
    // time_triggered no later than time_sent.
    const auto before = now_ms();
    build_telemetry_sink(true, collector.origin())->send(kind, sample_event());
    const auto after = now_ms();

    const auto received = collector.received();
    ASSERT_EQ(received.size(), 1u) << name;
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/api/data-lake/v2/events");
    EXPECT_EQ(received[0].content_type, "application/json");
    // Checked on the raw text because parsing loses key order: "records" must come first, and "id"
    // first in each record.
    EXPECT_THAT(received[0].body, StartsWith(R"({"records":[{"id":")"));
    const auto body = nlohmann::json::parse(received[0].body);
    ASSERT_EQ(body.size(), 1u);
    ASSERT_EQ(body["records"].size(), 1u);
    const auto& record = body["records"][0];
    EXPECT_TRUE(std::regex_match(record["id"].get<std::string>(), uuid)) << record;
    EXPECT_EQ(record["name"], name);
    EXPECT_EQ(record["context_app_name"], "installer");
    EXPECT_LE(before, record["time_triggered"].get<std::int64_t>());
    EXPECT_LE(record["time_triggered"].get<std::int64_t>(),
              record["time_sent"].get<std::int64_t>());
    EXPECT_LE(record["time_sent"].get<std::int64_t>(), after);
    EXPECT_EQ(record["data"], telemetry_data_object(sample_event()));
    EXPECT_EQ(m_log.lines().back(), "INFO Telemetry event delivered to " + collector.origin() +
                                        "/api/data-lake/v2/events (200 OK)");
  }
  // One delivered line per kind and nothing else across the three sends.
  EXPECT_EQ(m_log.lines().size(), 3u);
}

TEST_F(TelemetryCollectorTest, EveryAnswerGivesOneLineAndNoSecondRequest) {
  struct Case {
    int status;
    const char* line;  // after the events URL
  };
  const Case cases[] = {
      {204, "INFO Telemetry event delivered to {} (204 No Content)"},
      {500, "WARN Telemetry collector at {} returned non-success status 500 Internal Server Error"},
      {302, "WARN Telemetry collector at {} returned non-success status 302 Found"},
      {404, "WARN Telemetry collector at {} returned non-success status 404 Not Found"},
  };
  for (const Case& c : cases) {
    // A capture per case, so only this case's lines are compared.
    test::LogCapture log;
    Collector collector(c.status);
    // An empty event is enough here, since only the answer's status is under test.
    build_telemetry_sink(true, collector.origin())->send(TelemetryEventKind::Failed, {});
    const std::string url = collector.origin() + "/api/data-lake/v2/events";
    // fmt::runtime is needed because the format string comes from the table, not a literal.
    EXPECT_THAT(log.lines(), ElementsAre(fmt::format(fmt::runtime(c.line), url))) << c.status;
    // Never retried, and a redirect's target is never asked for.
    ASSERT_EQ(collector.received().size(), 1u) << c.status;
    EXPECT_EQ(collector.received()[0].path, "/api/data-lake/v2/events");
  }
}

TEST_F(TelemetryCollectorTest, NoResponseIsOneWarnLineWithTheTransportsText) {
  int port = 0;
  {
    test::SilentListener closed;
    port = closed.port();
  }
  const std::string refused = fmt::format("http://127.0.0.1:{}", port);
  build_telemetry_sink(true, refused)->send(TelemetryEventKind::Complete, sample_event());
  ASSERT_EQ(m_log.lines().size(), 1u);
  // Only the prefix is fixed; the port and the transport's wording follow it.
  EXPECT_THAT(m_log.lines()[0],
              StartsWith("WARN Failed to deliver telemetry event to " + refused +
                         "/api/data-lake/v2/events: Failed to connect to 127.0.0.1 port "));

  // A collector that takes the connection and never answers is given up at the time limit (a
  // missing limit would hang here until ctest's time-out).
  test::SilentListener silent;
  const std::string url = fmt::format("http://127.0.0.1:{}/api/data-lake/v2/events", silent.port());
  // This listener accepts the connection and never answers, so send returns only through the
  // sink's time limit.
  build_telemetry_sink(true, fmt::format("http://127.0.0.1:{}", silent.port()))
      ->send(TelemetryEventKind::Complete, sample_event());
  ASSERT_EQ(m_log.lines().size(), 2u);
  EXPECT_THAT(m_log.lines()[1], StartsWith("WARN Failed to deliver telemetry event to " + url +
                                           ": Operation timed out after "));
}

TEST_F(TelemetryCollectorTest, DisabledSendsAndLogsNothing) {
  Collector collector(200);
  const auto sink = build_telemetry_sink(false, collector.origin());
  // Disabled gives a NoopSink even when the origin is valid.
  EXPECT_NE(dynamic_cast<NoopSink*>(sink.get()), nullptr);
  sink->send(TelemetryEventKind::Complete, sample_event());
  EXPECT_TRUE(collector.received().empty());
  EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(TelemetryCollectorTest, OriginFormsAllPostToTheEventsPath) {
  Collector collector(200);
  const std::string origin = collector.origin();
  // Bare, with a trailing slash, surrounded by blanks with a path, query and fragment, and wrapped
  // in multibyte bytes with a path: each must reduce to the origin plus the events path.
  for (const std::string& form : {origin, origin + "/", " \t" + origin + "/base/path?q=1#frag\n",
                                  "\xe3\x80\x80" + origin + "/x\xe3\x80\x80"}) {
    const auto sink = build_telemetry_sink(true, form);
    const auto* datalake = dynamic_cast<DatalakeSink*>(sink.get());
    ASSERT_NE(datalake, nullptr) << form;
    EXPECT_EQ(datalake->events_url(), origin + "/api/data-lake/v2/events") << form;
    sink->send(TelemetryEventKind::Complete, sample_event());
  }
  // One request per form, four in all.
  EXPECT_EQ(collector.received().size(), 4u);
  for (const auto& received : collector.received()) {
    EXPECT_EQ(received.path, "/api/data-lake/v2/events");
  }
}

TEST_F(TelemetryCollectorTest, AnOriginThatDoesNotParseGivesANoopSink) {
  // No scheme, a host with no scheme, https with no host, and a scheme other than http or https.
  for (const char* origin : {"not a url", "collector.example", "https://", "ftp://c.example"}) {
    test::LogCapture log;
    const auto sink = build_telemetry_sink(true, origin);
    EXPECT_NE(dynamic_cast<NoopSink*>(sink.get()), nullptr) << origin;
    ASSERT_EQ(log.lines().size(), 1u) << origin;
    // Exactly one warning per unparsable origin, and the sink then sends nothing.
    EXPECT_THAT(log.lines()[0], StartsWith("WARN Cannot parse DATALAKE_ENDPOINT: ")) << origin;
  }
}

TEST_F(TelemetryCollectorTest, TheBuiltInOriginIsHttpsAndGivesTheEventsUrl) {
  const std::string origin(settings::k_datalake_endpoint);
  // The built-in origin must use https.
  ASSERT_THAT(origin, StartsWith("https://"));
  const auto sink = build_telemetry_sink(true);
  const auto* datalake = dynamic_cast<DatalakeSink*>(sink.get());
  ASSERT_NE(datalake, nullptr);
  // The scheme and at most one trailing slash are stripped, so the constant may end with or
  // without a slash.
  std::string host = origin.substr(std::string("https://").size());
  if (host.ends_with('/')) host.pop_back();
  EXPECT_EQ(datalake->events_url(), "https://" + host + "/api/data-lake/v2/events");
  // Building from the built-in origin logs nothing, so it parses.
  EXPECT_TRUE(m_log.lines().empty());
}

}  // namespace
}  // namespace tessaly
