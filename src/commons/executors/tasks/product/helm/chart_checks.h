#pragma once
// The check that every chart of a bundle exists in its classic repository, before anything is
// installed.

#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "commons/executors/tasks/product/helm/helm_client.h"
#include "commons/executors/tasks/product/helm/helm_release.h"
#include "support/result.h"

namespace tessaly::helm {

inline constexpr std::string_view k_bundle_deployer_log_target =
    "installer_commons::executors::tasks::product::bundle_deployer";

// The repositories helm knows, by the exact text of their URL.
using RepositoryMap = std::map<std::string, HelmRepo>;

// A chart that is not in a classic repository passes without helm. Otherwise its URL (the
// serialised text) must be in `repositories` (else "Repository '{}' not found in repository
// list. This should have been added during repository validation.", no helm run); logs "Checking
// if chart '{}' (version: {}) exists in repository '{}'" with the bundle deployer's target and
// runs chart_exists. Its failure: "Failed to verify if chart '{}' (version: {}) exists in
// repository '{}'" caused by the HelmError.
Result<void> check_chart_in_repository(const HelmReleaseSpec& chart,
                                       const RepositoryMap& repositories, const HelmClient& client,
                                       std::stop_token stop = {});

// Checks every chart, at most the client's `max_chart_checks` at once (a new one starts as soon
// as one ends), each helm process on a runtime worker so that every child's output is read
// while the others run. Waits for all; then the first failure in chart order is the result.
Result<void> check_charts(const std::vector<HelmReleaseSpec>& charts,
                          const RepositoryMap& repositories, const HelmClient& client,
                          std::stop_token stop = {});

}  // namespace tessaly::helm
