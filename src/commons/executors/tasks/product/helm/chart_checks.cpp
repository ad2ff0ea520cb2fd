#include "commons/executors/tasks/product/helm/chart_checks.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "support/log.h"
#include "support/runtime.h"

namespace tessaly::helm {
namespace {

// Runs `count` jobs on the runtime with at most `width` in flight, starting the next as soon as
// one ends; the results keep the jobs' order. The calling thread only posts and waits.
std::vector<Result<void>> run_windowed(
    Runtime& runtime, std::size_t count, std::size_t width,
    const std::function<Result<void>(std::size_t, std::stop_token)>& job,
    const std::stop_token& stop) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t in_flight = 0;
    std::vector<std::optional<Result<void>>> results;
    std::stop_source stop;
  };
  // Shared with the jobs, which may still be unlocking when the last wait returns.
  auto shared = std::make_shared<Shared>();
  shared->results.resize(count);
  std::stop_callback forward_runtime(runtime.stop_token(), [&] { shared->stop.request_stop(); });
  std::stop_callback forward_caller(stop, [&] { shared->stop.request_stop(); });
  width = std::max<std::size_t>(width, 1);
  std::unique_lock lock(shared->mutex);
  for (std::size_t i = 0; i < count; ++i) {
    shared->changed.wait(lock, [&] { return shared->in_flight < width; });
    ++shared->in_flight;
    runtime.post([shared, &job, i](std::stop_token) {
      auto result = job(i, shared->stop.get_token());
      std::lock_guard done(shared->mutex);
      shared->results[i].emplace(std::move(result));
      --shared->in_flight;
      shared->changed.notify_all();
    });
  }
  shared->changed.wait(lock, [&] { return shared->in_flight == 0; });
  std::vector<Result<void>> results;
  results.reserve(count);
  for (auto& result : shared->results) results.push_back(std::move(*result));
  return results;
}

}  // namespace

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
  const auto results = run_windowed(
      Runtime::current(), charts.size(), client.settings().max_chart_checks,
      [&](std::size_t i, std::stop_token token) {
        return check_chart_in_repository(charts[i], repositories, client, std::move(token));
      },
      stop);
  for (const auto& result : results) {
    if (!result) return result;
  }
  return {};
}

}  // namespace tessaly::helm
