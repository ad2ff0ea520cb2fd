/*
 * Verifies, before installation, that every repository-hosted chart of a bundle can be found by
 * helm. A single check resolves the chart's repository URL to the name helm knows it by, then asks
 * the client to show the chart. check_charts runs those single checks concurrently under a bound
 * and keeps one result per chart.
 */
#include "commons/executors/tasks/product/helm/chart_checks.h"

#include <fmt/format.h>

#include "support/log.h"
#include "support/runtime.h"

namespace tessaly::helm {

Result<void> check_chart_in_repository(const HelmReleaseSpec& chart,
                                       const RepositoryMap& repositories, const HelmClient& client,
                                       std::stop_token stop) {
  const auto* repository_chart = std::get_if<RepositoryChart>(&chart.location);
  if (repository_chart == nullptr) {
    return {};
  }
  const std::string& url = repository_chart->url.href();
  const auto found = repositories.find(url);
  if (found == repositories.end()) {
    return Error::format(
        "Repository '{}' not found in repository list. This should have been added during "
        "repository validation.",
        url);
  }
  // Used only in the log and error texts; chart_exists still gets the optional, so no version
  // means no --version option.
  const std::string version = chart.version.value_or("");
  const std::string& repository = found->second.name;
  log::info(k_bundle_deployer_log_target,
            "Checking if chart '{}' (version: {}) exists in repository '{}'", chart.name, version,
            repository);
  if (auto exists = client.chart_exists(repository, chart.name, chart.version, std::move(stop));
      !exists) {
    return Error(exists.error())
        .context(
            fmt::format("Failed to verify if chart '{}' (version: {}) exists in repository '{}'",
                        chart.name, version, repository));
  }
  return {};
}

Result<void> check_charts(const std::vector<HelmReleaseSpec>& charts,
                          const RepositoryMap& repositories, const HelmClient& client,
                          std::stop_token stop) {
  // One slot per chart, written only by that chart's task, so no two tasks write the same result.
  std::vector<Result<void>> results(charts.size());
  run_bounded(
      Runtime::current(), charts.size(), client.settings().max_chart_checks,
      [&](std::size_t i, const std::stop_token& token) {
        results[i] = check_chart_in_repository(charts[i], repositories, client, token);
      },
      k_run_all_default_deadline, stop);
  // Read in index order, so the failure reported is the earliest chart's, not the first one to
  // finish.
  for (const auto& result : results) {
    if (!result) return result;
  }
  return {};
}

}  // namespace tessaly::helm
