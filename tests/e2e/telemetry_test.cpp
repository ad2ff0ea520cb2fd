// The run record as the collector receives it from the built program (the fake installer with a
// loopback collector), for each way a run ends, and the end of the run when the collector fails.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "testing/loopback_server.h"

namespace tessaly {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view k_events = "/api/data-lake/v2/events";

// The messages of the log on stderr, without their "[time LEVEL target] " heads.
std::vector<std::string> messages(const std::string& stderr_text) {
  // Keeps only lines that begin with "[" and contain "] ", and drops what precedes the first "] ".
  // For example, "[t INFO x] Telemetry event delivered" becomes "Telemetry event delivered". Lines
  // without such a head are skipped, so continuation lines never reach a comparison.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < stderr_text.size()) {
    std::size_t end = stderr_text.find('\n', at);
    // A last line without a trailing newline runs to the end of the text and is still read.
    if (end == std::string::npos) end = stderr_text.size();
    const std::string line = stderr_text.substr(at, end - at);
    const std::size_t head = line.find("] ");
    if (line.starts_with("[") && head != std::string::npos) lines.push_back(line.substr(head + 2));
    // After the last line, at is one past the size or equal to it, which ends the loop.
    at = end + 1;
  }
  return lines;
}

// A collector on 127.0.0.1 that answers 200 and keeps the bodies.
class Collector {
 public:
  // The route is registered before start(), so the first request the installer sends already finds
  // its handler.
  Collector() {
    m_server.routes().Post(std::string(k_events),
                           [this](const httplib::Request& request, httplib::Response&) {
                             // m_bodies is shared between this handler and take(), so both hold
                             // the same mutex.
                             std::lock_guard lock(m_mutex);
                             m_bodies.push_back(request.body);
                           });
    m_server.start();
  }
  // The origin has no path. The tests append k_events themselves, both to build the URL they
  // expect in log lines and to match the route.
  std::string origin() const { return m_server.url(""); }
  std::vector<std::string> take() {
    std::lock_guard lock(m_mutex);
    // Swapping in an empty list hands back the bodies received so far and clears them, so each run
    // is checked only against what it sent itself.
    return std::exchange(m_bodies, {});
  }

 private:
  test::LoopbackServer m_server;
  std::mutex m_mutex;
  std::vector<std::string> m_bodies;
};

// Runs the fake installer once with telemetry and once without, then compares the two endings.
class TelemetryE2eTest : public E2eTest {
 protected:
  // The fake installer with a fresh state directory, sending to `origin` when `telemetry`.
  process::Outcome run_with(const std::string& origin, bool telemetry,
                            std::vector<std::string> args,
                            std::vector<std::pair<std::string, std::string>> env) {
    // A fresh state directory per run keeps one run's deployment-id and meta files out of the next
    // run's expectations.
    std::filesystem::remove_all(state());
    std::vector<std::string> all = {"--ignore-update", "--state-path", state().native()};
    if (telemetry) all.emplace_back("--telemetry-enabled");
    all.insert(all.end(), args.begin(), args.end());
    // The fake installer takes its collector origin from this variable. no_proxy keeps any proxy
    // set in the environment off the loopback connections.
    env.emplace_back("TESSALY_FAKE_COLLECTOR", origin);
    env.emplace_back("no_proxy", "127.0.0.1");
    auto cmd = command(k_fake, std::move(all), std::move(env));
    // Far beyond the collector's limit, far short of a collector waited for without one.
    cmd.time_limit = std::chrono::seconds(20);
    auto outcome = process::run(cmd);
    // A process that could not be launched is reported here, and a default Outcome is returned so
    // the caller's checks fail instead of the test crashing.
    EXPECT_TRUE(outcome.has_value()) << outcome.error().chain();
    return outcome.value_or(process::Outcome{});
  }

  // The same run without --telemetry-enabled ends the same way, with the same closing lines.
  void expect_same_end(const process::Outcome& sent, const std::string& telemetry_line,
                       const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env) {
    // With telemetry off, the origin given is never contacted. Only the exit code, the signal and
    // the log lines matter.
    const process::Outcome plain = run_with("http://127.0.0.1:9", false, args, env);
    EXPECT_FALSE(sent.timed_out);
    EXPECT_EQ(sent.exit_code, plain.exit_code) << sent.stderr_text;
    EXPECT_EQ(sent.signal, plain.signal) << sent.stderr_text;
    const auto with = messages(sent.stderr_text);
    const auto without = messages(plain.stderr_text);
    // Everything after the telemetry line must be the tail of the plain run's log. For example,
    // with messages [a, T, c, d] and T the telemetry line, the plain run must end with [c, d].
    const auto line = std::find(with.begin(), with.end(), telemetry_line);
    ASSERT_NE(line, with.end()) << sent.stderr_text;
    const std::vector<std::string> closing(line + 1, with.end());
    // This guarantees that the iterator arithmetic below stays inside the vector.
    ASSERT_GE(without.size(), closing.size());
    EXPECT_EQ(closing, std::vector<std::string>(without.end() - static_cast<long>(closing.size()),
                                                without.end()));
    // "elemetry" matches both "Telemetry" and "telemetry", so a run without the flag must mention
    // neither.
    for (const auto& message : without) EXPECT_THAT(message, Not(HasSubstr("elemetry")));
  }
};

// The record's "data" with every step's duration set to 0 (a step's time is not the test's).
nlohmann::json data_of(const nlohmann::json& record) {
  // "steps" is held as a JSON string and not as an array, so its durations are zeroed by rewriting
  // the text.
  nlohmann::json data = record["data"];
  if (data.contains("steps")) {
    // The regex is static, so it is compiled once for all cases.
    static const std::regex duration(R"("duration_ms":[0-9]+)");
    data["steps"] =
        std::regex_replace(data["steps"].get<std::string>(), duration, R"("duration_ms":0)");
  }
  return data;
}

// Each case is one way a run ends. It must produce exactly one record with the expected event name
// and data, and must end as it would without telemetry.
TEST_F(TelemetryE2eTest, EachEndOfRunSendsItsRecord) {
  // With no infrastructure section, vm and k8s come out skipped, so only kubeconfig and bundle
  // run.
  write(m_cwd / "two.yaml",
        "settings:\n  name: two\n  env: test\ninstall_steps: [vm, k8s, kubeconfig, bundle]\n");
  const std::vector<std::string> two = {"-c", "two.yaml"};
  // No infrastructure: the first two steps are not enabled.
  const std::string kubeconfig_done =
      R"({"id":"vm","name":"Provision Virtual Machines","outcome":"skipped"},)"
      R"({"id":"k8s","name":"Kubernetes Cluster Provisioning","outcome":"skipped"},)"
      R"({"duration_ms":0,"id":"kubeconfig","name":"Kubernetes Credentials Setup",)"
      R"("outcome":"completed"})";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* name;
    nlohmann::json data;  // without deployment_id
  };
  const std::vector<Case> cases = {
      {"finished",
       two,
       {},
       "installer.installation_complete",
       {{"installer_version", "6.45.6"},
        {"steps",
         "[" + kubeconfig_done +
             R"(,{"duration_ms":0,"id":"bundle","name":"Bundle","outcome":"completed"}])"}}},
      {"failed",
       two,
       {{"TESSALY_FAKE_FAIL", "bundle"}},
       "installer.installation_failed",
       {{"installer_version", "6.45.6"},
        {"failed_step", "Bundle"},
        {"error_category", "product_install"},
        {"steps", "[" + kubeconfig_done +
                      R"(,{"duration_ms":0,"error_category":"product_install","id":"bundle",)"
                      R"("name":"Bundle","outcome":"failed"}])"}}},
      {"interrupted",
       two,
       {{"TESSALY_FAKE_SIGNAL", "kubeconfig"}},
       "installer.installation_failed",
       {{"installer_version", "6.45.6"}, {"steps", "[" + kubeconfig_done + "]"}}},
      {"not started",
       {"-c", "missing.yaml"},
       {},
       "installer.installation_canceled",
       {{"installer_version", "6.45.6"}}},
      {"interrupted before the start",
       two,
       {{"TESSALY_FAKE_SIGNAL", "tools"}},
       "installer.installation_canceled",
       {{"installer_version", "6.45.6"}}},
  };
  // One collector serves every case; take() after each run separates their bodies.
  Collector collector;
  const std::string url = collector.origin() + std::string(k_events);
  for (const Case& c : cases) {
    const process::Outcome sent = run_with(collector.origin(), true, c.args, c.env);
    const std::vector<std::string> bodies = collector.take();
    // Exactly one POST per run, whatever the ending.
    ASSERT_EQ(bodies.size(), 1u) << c.what << sent.stderr_text;
    const nlohmann::json record = nlohmann::json::parse(bodies[0])["records"][0];
    EXPECT_EQ(record["name"], std::string(c.name)) << c.what;
    nlohmann::json expected = c.data;
    // The deployment id exists only when the run created one, so in that case it is read from the
    // state that the same run wrote.
    if (const auto id = read_file(state() / "deployment-id")) expected["deployment_id"] = *id;
    EXPECT_EQ(data_of(record), expected) << c.what;
    // The success line names the full events URL and the collector's 200 answer.
    expect_same_end(sent, "Telemetry event delivered to " + url + " (200 OK)", c.args, c.env);
  }
}

// A wizard interrupted while it asks: the process ends by the signal at once, with a warning that
// fits the wizard, no record sent, no closing lines and no configuration written.
TEST_F(TelemetryE2eTest, AnInterruptedWizardSendsNothing) {
  Collector collector;
  const process::Outcome sent =
      run_with(collector.origin(), true, {}, {{"TESSALY_FAKE_SIGNAL", "prompt"}});
  // The fake installer ends by SIGTERM here, and the test expects the process to die by that
  // signal and not exit with a code.
  EXPECT_EQ(sent.signal, SIGTERM) << sent.stderr_text;
  // Nothing reached the collector, even though telemetry was enabled.
  EXPECT_TRUE(collector.take().empty());
  EXPECT_THAT(sent.stderr_text,
              HasSubstr("Interrupted: leaving the configuration wizard; nothing is saved\n"));
  EXPECT_THAT(sent.stderr_text, Not(HasSubstr("saving the state")));
  EXPECT_THAT(sent.stderr_text, Not(HasSubstr("Wizard failed")));
  EXPECT_THAT(sent.stderr_text, Not(HasSubstr("elemetry")));
  // Neither the wizard's answers nor a run's meta file is written.
  EXPECT_FALSE(std::filesystem::exists(state() / "config.yaml"));
  EXPECT_FALSE(std::filesystem::exists(state() / "meta.yaml"));
}

// For each unreachable collector, with and without a failing bundle step, the run logs one
// delivery failure and otherwise ends as a plain run.
TEST_F(TelemetryE2eTest, ACollectorThatFailsChangesNothingButOneLine) {
  write(m_cwd / "two.yaml",
        "settings:\n  name: two\n  env: test\ninstall_steps: [vm, k8s, kubeconfig, bundle]\n");
  const std::vector<std::string> args = {"-c", "two.yaml"};
  // The listener is closed when the block ends, so its port is left with nothing accepting on it
  // and a connection there is refused.
  int closed_port = 0;
  {
    test::SilentListener closed;
    closed_port = closed.port();
  }
  // This listener stays open for the whole test but never answers, which forces the delivery
  // timeout.
  test::SilentListener silent;
  // Each entry pairs an origin with the start of the error text expected for it.
  const std::pair<std::string, std::string> cases[] = {
      {fmt::format("http://127.0.0.1:{}", closed_port), "Failed to connect to 127.0.0.1 port"},
      {fmt::format("http://127.0.0.1:{}", silent.port()), "Operation timed out after"},
  };
  for (const auto& [origin, cause] : cases) {
    // The inner list gives the run environments: an empty one, where the run finishes, and one
    // that fails the bundle step.
    for (const auto& env : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {}, {{"TESSALY_FAKE_FAIL", "bundle"}}}) {
      const process::Outcome sent = run_with(origin, true, args, env);
      const auto lines = messages(sent.stderr_text);
      // Only the start of the message is fixed. Its tail, such as the port or the elapsed time,
      // varies between runs.
      const std::string prefix =
          "Failed to deliver telemetry event to " + origin + std::string(k_events) + ": " + cause;
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& message) {
        return message.starts_with(prefix);
      });
      ASSERT_NE(line, lines.end()) << sent.stderr_text;
      // The failure line itself takes the place of the delivered line when the two endings are
      // compared.
      expect_same_end(sent, *line, args, env);
    }
  }
}

}  // namespace
}  // namespace tessaly
