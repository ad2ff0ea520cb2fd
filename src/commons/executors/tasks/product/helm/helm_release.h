#pragma once
// One Helm release to install or upgrade (HelmReleaseSpec), the argument list helm gets for it,
// and the release metadata helm reports back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/chart.h"
#include "commons/executors/tasks/product/helm/helm_error.h"
#include "platform/url/url.h"

namespace tessaly::helm {

// Where a release's chart comes from.
struct RepositoryChart {
  url::Url url;  // a classic chart repository
};
struct UriChart {
  url::Url uri;  // a chart reference such as oci://host/path
};
struct LocalChart {
  std::filesystem::path path;  // a chart directory
};
using ReleaseLocation = std::variant<RepositoryChart, UriChart, LocalChart>;

struct HelmReleaseSpec {
  std::string name;  // the release name, which is also the chart's name in its repository
  ReleaseLocation location;
  std::optional<std::string> version{};
  std::string namespace_name = "default";
  nlohmann::json values = nullptr;  // any JSON; null when there are none
  std::vector<std::filesystem::path> values_files{};
  std::map<std::string, std::string> set_values{};
  std::string timeout = "300s";
  bool create_namespace = true;
  bool wait = true;
  // The name helm knows a RepositoryChart's repository by; derived from its URL when unset.
  std::optional<std::string> repository_name{};
};

// The release of a catalogue chart: its name, location, version and values (null when none); its
// namespace when one is given, even an empty one, else "default"; its timeout when given and not
// empty, else "300s"; create_namespace and wait set; no repository name, no files, no sets.
HelmReleaseSpec helm_release_spec_from_chart(const catalogue::Chart& chart);

// Repository: "<repository name>/<name>" (a name that cannot be derived: Other "Invalid
// repository URL: missing host in {}"); Uri: the serialised URL; Local: the path.
HelmResult<std::string> helm_chart_reference(const HelmReleaseSpec& spec);

// The subcommand, "--namespace" NS (even when empty), "--create-namespace", "--version" V,
// "--values" F for each file (the path's own bytes), "--wait" "--timeout" T (the timeout only with
// wait), "--set" "k=v" in ascending key order, for "upgrade" "--install" "--reset-values", then
// "--", the release and the chart reference: what follows "--" helm never reads as an option. A
// value check_helm_value refuses (release, reference, namespace, version, file, timeout, set) is
// its Other error.
HelmResult<std::vector<std::string>> helm_install_arguments(const HelmReleaseSpec& spec,
                                                            std::string_view subcommand,
                                                            std::string_view release);

// helm's description of an existing release.
struct ReleaseMetadata {
  std::string name;
  std::string chart;
  std::string version;  // the chart version
  std::string app_version;
  std::string namespace_name;
  std::uint32_t revision = 0;
  std::string status;
  friend bool operator==(const ReleaseMetadata&, const ReleaseMetadata&) = default;
};

// Reads `get metadata --output json`: an object with all of name, chart, version, appVersion,
// namespace, revision (fits 32 bits unsigned) and status (others ignored), or an array of the
// seven in that order. Anything else is Parse.
HelmResult<ReleaseMetadata> read_release_metadata(std::string_view text);

// A Go duration as helm reads `--timeout` ("300s", "1h30m", "1.5h", "250ms"); none when the text
// is not one.
std::optional<std::chrono::milliseconds> parse_go_duration(std::string_view text);

}  // namespace tessaly::helm
