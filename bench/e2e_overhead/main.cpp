// The installer's own share of a simulated run. The full_install configuration with three bundles
// of the embedded catalogue runs five times in the end-to-end tests' data centre (record mode,
// each run in a fresh test root). A run's own time is its wall time less the union of what the
// stand-ins and peers recorded: stand-in calls and node sessions from start to end, the API
// stand-in's requests from arrival to answer, the update and collector requests as instants. SSH
// and TLS handshakes thus count as the installer's.
// Prints each run's own time, the medians, the five largest gaps of the median run with the
// records on either side, and last "ratio: <share>": own / (own + the time real tools would take
// for the calls the run made, by a fixed profile). With --realtime the stand-ins sleep that
// profile in one run, and the share is that run's own time over its wall time.
// Needs root for the data centre's namespaces: without it, says why and exits 0.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/timing.h"
#include "e2e/harness/site.h"
#include "e2e/harness/startup.h"
#include "platform/process/run.h"

namespace {

using nlohmann::json;
using namespace tessaly::e2e;

constexpr int k_runs = 5;
constexpr int k_gaps_shown = 5;
constexpr int k_overhead_calls = 20;

// What the real tool takes for a call whose arguments (after argv[0]) start with `args` ("*":
// any one argument).
struct Profiled {
  const char* tool;
  std::vector<std::string> args;
  long ms;
};
const std::vector<Profiled> k_profile = {
    {"terraform", {"init"}, 2000},
    {"terraform", {"plan"}, 3000},
    {"terraform", {"apply"}, 30000},
    {"terraform", {"output"}, 500},
    {"ansible-playbook", {"-i"}, 60000},
    {"helm", {"*", "*", "registry", "login"}, 1000},
    {"helm", {"*", "*", "install"}, 10000},
    {"helm", {"*", "*", "upgrade"}, 10000},
    {"kubectl", {"*", "*", "rollout", "status"}, 5000},
};

// The stand-ins the fixture installs.
const char* const k_tools[] = {"node-exec", "ansible", "ansible-playbook",
                               "kubectl",   "helm",    "terraform"};

// Whether `args` start with `pattern`, a "*" in it matching any one argument: how the stand-in
// picks its rule.
bool starts_with(const json& pattern, const std::vector<std::string>& args) {
  if (pattern.size() > args.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != "*" && pattern[i] != args[i]) return false;
  }
  return true;
}

long profiled_ms(const std::string& tool, const std::vector<std::string>& args) {
  for (const Profiled& profiled : k_profile) {
    if (tool == profiled.tool && starts_with(json(profiled.args), args)) return profiled.ms;
  }
  return 0;
}

long long ns(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

double seconds(long long span) { return static_cast<double>(span) / 1e9; }

// A recorded stretch of time on the monotonic clock (an instant when start == end).
struct Interval {
  long long start = 0;
  long long end = 0;
  std::string name;
};

// A stretch of the run no record covers: the installer's own time.
struct Gap {
  long long length = 0;
  std::string before;  // the record that ended last before it
  std::string after;   // the record that ends it
};

// The stretches of [begin, end] that no interval covers, largest first.
std::vector<Gap> uncovered(std::vector<Interval> intervals, long long begin, long long end) {
  std::sort(intervals.begin(), intervals.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  std::vector<Gap> gaps;
  long long covered_to = begin;
  std::string last = "the installer's start";
  for (const Interval& interval : intervals) {
    if (interval.start >= end) break;
    if (interval.start > covered_to) {
      gaps.push_back({interval.start - covered_to, last, interval.name});
    }
    if (interval.end > covered_to) {
      covered_to = interval.end;
      last = interval.name;
    }
  }
  if (end > covered_to) gaps.push_back({end - covered_to, last, "the installer's end"});
  std::sort(gaps.begin(), gaps.end(),
            [](const Gap& a, const Gap& b) { return a.length > b.length; });
  return gaps;
}

struct Measured {
  long long wall = 0;
  long long own = 0;
  long long profile_ms = 0;  // what the real tools would take for the calls the run made
  int profiled_calls = 0;
  std::size_t records = 0;
  std::size_t unended = 0;     // calls without an end (killed), counted as instants
  std::size_t tool_calls = 0;  // stand-in calls, node sessions aside
  std::vector<Gap> gaps;
  // A stand-in call's time outside its record, measured apart: the program's start (exec,
  // loading, reading its scenario) and end, as the installer's process helper sees them.
  long long call_overhead = 0;
};

// One run of the full_install row with bundles; its figures go to `results`.
class OverheadRun : public DatacentreTest {
 public:
  OverheadRun(bool realtime, std::vector<Measured>& results)
      : m_realtime(realtime), m_results(results) {}

  void TestBody() override {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    seed_operator_kubeconfig();
    const std::string config = write_config(full_install_config() + bundles_selection());
    if (m_realtime) sleep_the_profile();
    const auto limit = m_realtime ? std::chrono::seconds(3600) : std::chrono::seconds(120);
    const long long begin = ns(std::chrono::steady_clock::now());
    const RunOutcome outcome =
        start_installer(m_layout, m_secrets, {"-c", config}, {}, limit).finish();
    const long long end = ns(std::chrono::steady_clock::now());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.log;
    EXPECT_EQ(after_run_problems(m_layout, m_secrets, outcome, true), std::vector<std::string>{});
    Measured measured = measure(begin, end);
    measured.call_overhead = call_overhead();
    m_results.push_back(std::move(measured));
  }

 private:
  // Each profiled call's rule sleeps the profile's time: the rule that takes such a call gets a
  // delay, or, when it takes other calls too, a copy of it for these calls alone goes first.
  void sleep_the_profile() const {
    for (const Profiled& profiled : k_profile) {
      std::ifstream file(m_layout.bin() / (std::string(profiled.tool) + ".scenario.json"));
      json scenario = json::parse(file);
      json& rules = scenario["rules"];
      // A call of this kind, with a word no rule names for each "*".
      std::vector<std::string> call = profiled.args;
      std::replace(call.begin(), call.end(), std::string("*"), std::string("-"));
      for (auto rule = rules.begin(); rule != rules.end(); ++rule) {
        if (!starts_with(rule->value("args", json::array()), call)) continue;
        if ((*rule)["args"] == json(profiled.args)) {
          (*rule)["delay_ms"] = profiled.ms;
        } else {
          json own = *rule;
          own["args"] = profiled.args;
          own["delay_ms"] = profiled.ms;
          rules.insert(rule, own);
        }
        break;
      }
      tool(profiled.tool).set_scenario(scenario);
    }
  }

  // The mean time of a stand-in call (helm's version probe) outside its record.
  long long call_overhead() const {
    const tessaly::testing::StandIn& helm = tool("helm");
    const std::size_t before = helm.calls().size();
    long long outside = 0;
    for (int i = 0; i < k_overhead_calls; ++i) {
      tessaly::process::Command command;
      command.program = helm.program().string();
      command.args = {"version", "--short"};
      const long long start = ns(std::chrono::steady_clock::now());
      if (!tessaly::process::run(command)) return 0;
      outside += ns(std::chrono::steady_clock::now()) - start;
    }
    const auto calls = helm.calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      outside -= calls[i]["end"].get<long long>() - calls[i]["start"].get<long long>();
    }
    return outside / k_overhead_calls;
  }

  Measured measure(long long begin, long long end) const {
    // Each record's name as the tests' timeline gives it, found by its start.
    std::multimap<long long, std::string> names;
    for (auto& event : timeline().sorted()) names.emplace(event.at, std::move(event.name));
    const auto named = [&](long long at, const std::string& otherwise) {
      const auto found = names.find(at);
      if (found == names.end()) return otherwise;
      std::string name = std::move(found->second);
      names.erase(found);
      return name;
    };
    Measured measured;
    std::vector<Interval> intervals;
    for (const char* name : k_tools) {
      for (const json& call : tool(name).calls()) {
        const long long start = call["start"];
        const bool ended = call.contains("end");
        measured.unended += ended ? 0 : 1;
        intervals.push_back(
            {start, ended ? call["end"].get<long long>() : start, named(start, name)});
        if (!call.contains("argv")) continue;  // a node session
        ++measured.tool_calls;
        const auto argv = call["argv"].get<std::vector<std::string>>();
        const long ms = profiled_ms(name, {argv.begin() + 1, argv.end()});
        measured.profile_ms += ms;
        measured.profiled_calls += ms > 0 ? 1 : 0;
      }
    }
    for (const auto& request : m_api->requests()) {
      const long long start = ns(request.at);
      intervals.push_back({start, request.end ? ns(*request.end) : start, named(start, "api")});
    }
    for (const auto& request : m_peers.manifest_requests()) {
      intervals.push_back({ns(request.at), ns(request.at), "manifest GET"});
    }
    for (const auto& request : m_peers.events()) {
      intervals.push_back({ns(request.at), ns(request.at), "event"});
    }
    measured.records = intervals.size();
    measured.wall = end - begin;
    measured.gaps = uncovered(std::move(intervals), begin, end);
    for (const Gap& gap : measured.gaps) measured.own += gap.length;
    return measured;
  }

  bool m_realtime;
  std::vector<Measured>& m_results;
};

// GoogleTest drives the fixture; only failed assertions are printed (on stderr), so stdout
// holds the figures alone.
class FailuresOnly : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                 result.line_number(), result.message());
  }
};

void print_gaps(const Measured& run) {
  for (std::size_t i = 0; i < run.gaps.size() && i < k_gaps_shown; ++i) {
    const Gap& gap = run.gaps[i];
    std::printf("gap_%zu: %.1f ms (after \"%s\", before \"%s\")\n", i + 1,
                static_cast<double>(gap.length) / 1e6, gap.before.c_str(), gap.after.c_str());
  }
}

// The own time before each kind of record (the first two words of its name), the largest kinds.
void print_own_by_next_record(const Measured& run) {
  std::map<std::string, std::pair<long long, int>> by_kind;
  for (const Gap& gap : run.gaps) {
    const std::size_t second = gap.after.find(' ', gap.after.find(' ') + 1);
    auto& [total, count] = by_kind[gap.after.substr(0, second)];
    total += gap.length;
    ++count;
  }
  std::vector<std::pair<std::string, std::pair<long long, int>>> kinds(by_kind.begin(),
                                                                       by_kind.end());
  std::sort(kinds.begin(), kinds.end(),
            [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  for (std::size_t i = 0; i < kinds.size() && i < k_gaps_shown; ++i) {
    std::printf("own_before \"%s\": %.1f ms in %d gaps\n", kinds[i].first.c_str(),
                static_cast<double>(kinds[i].second.first) / 1e6, kinds[i].second.second);
  }
}

void report(std::vector<Measured> runs, bool realtime) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::printf("own_run_%zu: %.3f s (wall %.3f s)\n", i + 1, seconds(runs[i].own),
                seconds(runs[i].wall));
  }
  // The median run by own time (of an even count, the upper middle one).
  std::sort(runs.begin(), runs.end(),
            [](const Measured& a, const Measured& b) { return a.own < b.own; });
  const Measured& median = runs[runs.size() / 2];
  std::vector<double> walls;
  for (const Measured& run : runs) walls.push_back(seconds(run.wall));
  std::printf("wall_median: %.3f s\n", tessaly::bench::median(walls));
  std::printf("own_median: %.3f s\n", seconds(median.own));
  std::printf("records: %zu\n", median.records);
  std::printf("calls_without_end: %zu\n", median.unended);
  print_gaps(median);
  print_own_by_next_record(median);
  // Starting and ending the stand-in programs falls in the installer's time: how much of it.
  const long long overheads = median.call_overhead * static_cast<long long>(median.tool_calls);
  std::printf("stand_in_calls: %zu\n", median.tool_calls);
  std::printf("stand_in_call_overhead: %.1f ms\n", static_cast<double>(median.call_overhead) / 1e6);
  std::printf("own_less_call_overheads: %.3f s\n", seconds(median.own - overheads));
  const double profile = static_cast<double>(median.profile_ms) / 1e3;
  std::printf("profiled_calls: %d\n", median.profiled_calls);
  if (realtime) {
    std::printf("profile_slept: %.1f s\n", profile);
    std::printf("ratio: %.4f\n", seconds(median.own) / seconds(median.wall));
  } else {
    const double less = seconds(median.own - overheads);
    std::printf("profile: %.1f s\n", profile);
    std::printf("share_less_call_overheads: %.4f\n", less / (less + profile));
    std::printf("ratio: %.4f\n", seconds(median.own) / (seconds(median.own) + profile));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool realtime = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--realtime") != 0) {
      std::fprintf(stderr, "usage: %s [--realtime]\n", argv[0]);
      return 2;
    }
    realtime = true;
  }
  // Before any thread exists.
  if (!start_datacentre()) return 1;
  if (!world().unavailable().empty()) {
    std::printf("skipped: %s\n", world().unavailable().c_str());
    return 0;
  }
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new FailuresOnly);
  std::vector<Measured> results;
  const int runs = realtime ? 1 : k_runs;
  for (int i = 1; i <= runs; ++i) {
    ::testing::RegisterTest("E2eOverhead", ("run_" + std::to_string(i)).c_str(), nullptr, nullptr,
                            __FILE__, __LINE__, [&] { return new OverheadRun(realtime, results); });
  }
  const int failed = RUN_ALL_TESTS();
  world().tear_down();
  if (failed != 0 || results.size() != static_cast<std::size_t>(runs)) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  report(std::move(results), realtime);
  return 0;
}
