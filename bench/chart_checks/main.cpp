// Chart checks of one bundle: 40 charts against a stand-in helm that takes 200 ms per check, at
// most 8 at once. The ideal is 40 / 8 x 200 ms; the last line is the measured time over it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/timing.h"
#include "commons/executors/tasks/product/helm/chart_checks.h"
#include "testing/stand_in.h"
#include "testing/temp_tree.h"

int main() {
  using namespace tessaly;
  constexpr int k_charts = 40;
  constexpr int k_check_ms = 200;
  constexpr int k_runs = 3;

  const testing::TempTree tree("bench-chart-checks");
  const auto helm = testing::StandIn::install(tree.path() / "bin", "helm");
  // A call to helm whose arguments start with the kube context "bench" and "show chart" waits
  // k_check_ms, 200 ms, before answering.
  helm.set_scenario(
      {{"rules",
        {{{"args", {"--kube-context", "bench", "show", "chart"}}, {"delay_ms", k_check_ms}}}}});
  ::setenv("PATH", (tree.path() / "bin").c_str(), 1);
  // A minimal kubeconfig is enough: its context name "bench" matches the kube context the rule
  // expects.
  std::ofstream(tree.path() / "kubeconfig") << "apiVersion: v1\n";
  config::KubernetesCluster cluster;
  cluster.auth_method.value =
      config::KubernetesAuthMethod::KubeconfigFile{tree.path() / "kubeconfig", "bench", nullptr};
  auto client = helm::HelmClient::create(cluster);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return 1;
  }
  const std::string url = "https://charts.bench.test/";
  const helm::RepositoryMap repositories = {{url, {"bench", url}}};
  std::vector<helm::HelmReleaseSpec> charts;
  // All 40 charts come from the one repository in the map, each at version 1.0.0.
  for (int i = 0; i < k_charts; ++i) {
    helm::HelmReleaseSpec spec{.name = "chart-" + std::to_string(i),
                               .location = helm::RepositoryChart{url::Url::parse(url).value()}};
    spec.version = "1.0.0";
    charts.push_back(std::move(spec));
  }

  bool failed = false;
  // Once a run fails, failed stays true, and the timing of that run still counts toward the
  // median.
  const double measured = bench::median_ms(k_runs, [&] {
    failed = failed || !helm::check_charts(charts, repositories, *client).has_value();
  });
  if (failed) {
    std::fprintf(stderr, "a chart check failed\n");
    return 1;
  }
  // The ideal is perfect parallelism. With max_chart_checks of 8: 40 / 8 × 200 = 1000 ms.
  const double ideal = static_cast<double>(k_charts) /
                       static_cast<double>(client->settings().max_chart_checks) * k_check_ms;
  std::printf("chart_checks: %.1f ms\n", measured);
  std::printf("ideal: %.1f ms\n", ideal);
  // A ratio above 1 is time lost beyond the ideal batching.
  std::printf("ratio: %.3f\n", measured / ideal);
  return 0;
}
