// Median time of node validation ("Validate node connectivity") over 16 loopback sshd nodes
// versus over one of them, measured alternately in one run: the nodes are checked side by side,
// so sixteen should take little longer than one.
// Prints "name: value unit" lines and, last, "ratio: <sixteen / one>". Before them come the CPU
// time per login of the servers and of this program, the processors this program (and the
// servers it starts) may use, the machine's load, and the least time sixteen logins' CPU work
// needs on those processors: the servers share them, unlike real nodes, so a ratio near
// "cpu_floor_16_nodes / validate_1_node_median" is the machine's limit, not the client's.

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/ssh_key.h"
#include "common/timing.h"
#include "commons/context/install_context.h"
#include "commons/executors/tasks/kubernetes_provisioning/validate_nodes.h"
#include "support/log.h"
#include "testing/sshd_fixture.h"

namespace {

constexpr int k_nodes = 16;
constexpr int k_rounds = 15;

// The CPU seconds that a server's reaped children used so far (its per-connection processes).
double children_cpu_seconds(const tessaly::testing::Sshd& server) {
  std::istringstream pid_text(tessaly::testing::read_text(server.dir() / "sshd.pid"));
  std::string pid;
  pid_text >> pid;
  const std::string text = tessaly::testing::read_text("/proc/" + pid + "/stat");
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // After the command name: state is field 3; cutime and cstime are fields 16 and 17.
  for (int index = 3; index <= 17 && fields >> field; ++index) {
    if (index >= 16) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU seconds this process used so far, all threads (the client side of every login).
double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The machine's one-minute load average.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double servers_cpu_seconds(const std::vector<std::unique_ptr<tessaly::testing::Sshd>>& servers) {
  double total = 0;
  for (const auto& server : servers) total += children_cpu_seconds(*server);
  return total;
}

}  // namespace

int main() {
  namespace t = tessaly::testing;
  tessaly::log::set_sink([](std::string_view) {});
  t::TempTree tree("bench-node-check");
  const auto key = tessaly::bench::make_ed25519_key(tree.path());
  if (!key) return 1;
  std::vector<std::unique_ptr<t::Sshd>> servers;
  for (int i = 0; i < k_nodes; ++i) {
    std::string error;
    servers.push_back(t::Sshd::start({{t::read_text(key->string() + ".pub")}, {}}, error));
    if (!servers.back()) {
      std::fprintf(stderr, "sshd: %s\n", error.c_str());
      return 1;
    }
  }
  tessaly::config::Config config;
  config.settings.ssh = tessaly::config::SshConfig{
      servers.front()->user(), {key->string() + ".pub"}, {*key}, std::nullopt};
  tessaly::InstallContext ctx(std::move(config), tree.path());
  tessaly::ClusterCredentials all;
  for (const auto& server : servers) {
    all.worker_nodes.push_back(tessaly::NodeCredentials{"127.0.0.1", server->port(), server->user(),
                                                        tessaly::PrivateKeyPath{*key}});
  }
  const tessaly::ClusterCredentials one{{all.worker_nodes.front()}, {}};
  tessaly::ValidateNodesExecutor step;
  const auto validate = [&](const tessaly::ClusterCredentials& nodes) {
    ctx.state.credentials = nodes;
    return step.execute(ctx, {}).has_value();
  };
  // One warm-up: the key decode and the first host-key records are not measured.
  if (!validate(all)) {
    std::fprintf(stderr, "warm-up failed: %s\n", servers.front()->log().c_str());
    return 1;
  }
  std::vector<double> sixteen, single;
  const double cpu_before = servers_cpu_seconds(servers);
  const double own_before = own_cpu_seconds();
  for (int i = 0; i < k_rounds; ++i) {
    const tessaly::bench::Stopwatch sixteen_watch;
    if (!validate(all)) return 1;
    sixteen.push_back(sixteen_watch.ms());
    const tessaly::bench::Stopwatch single_watch;
    if (!validate(one)) return 1;
    single.push_back(single_watch.ms());
  }
  const double logins = static_cast<double>(k_rounds * (k_nodes + 1));
  const double server_ms = (servers_cpu_seconds(servers) - cpu_before) * 1000 / logins;
  const double client_ms = (own_cpu_seconds() - own_before) * 1000 / logins;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  const int processors = CPU_COUNT(&cpus);
  std::printf("server_cpu_per_login: %.1f ms\n", server_ms);
  std::printf("client_cpu_per_login: %.1f ms\n", client_ms);
  std::printf("usable_processors: %d\n", processors);
  std::printf("load_average: %.2f\n", load_average());
  std::printf("cpu_floor_16_nodes: %.1f ms\n",
              k_nodes * (server_ms + client_ms) / std::min(k_nodes, std::max(processors, 1)));
  tessaly::bench::print_median_ratio({"validate_16_nodes_median", sixteen},
                                     {"validate_1_node_median", single}, "ms", 1);
  return 0;
}
