/*
 * Turns catalogue charts into helm release specifications and helm command lines, and reads what
 * helm reports about releases. helm_release_spec_from_chart fills a spec from a chart.
 * helm_chart_reference and helm_install_arguments derive the chart reference and the install or
 * upgrade arguments from that spec, screening every outside value with check_helm_value.
 * read_release_metadata parses release metadata JSON into ReleaseMetadata, and parse_go_duration
 * converts a timeout text into milliseconds.
 */
#include "commons/executors/tasks/product/helm/helm_release.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "commons/executors/tasks/product/helm/helm_client.h"
#include "platform/json/strict_json.h"
#include "support/overloaded.h"

namespace tessaly::helm {
namespace {

using nlohmann::json;

// The seven members release metadata must carry, in the order the array form lists them and the
// order in which missing ones are reported.
constexpr std::array<const char*, 7> k_metadata_members = {
    "name", "chart", "version", "appVersion", "namespace", "revision", "status"};

tl::unexpected<HelmError> parse_error(std::string text) {
  return tl::unexpected(HelmError::parse(std::move(text)));
}

HelmResult<std::string> metadata_text(const json& value, const char* member) {
  if (!value.is_string()) {
    return parse_error(
        fmt::format("invalid type: {}, expected a string for `{}`", json_type_name(value), member));
  }
  return value.get<std::string>();
}

HelmResult<ReleaseMetadata> metadata_from(const std::array<const json*, 7>& members) {
  ReleaseMetadata metadata;
  // Parallel to k_metadata_members; the null at index 5 marks revision, the one member that is not
  // text.
  std::array<std::string*, 7> texts = {
      &metadata.name,           &metadata.chart, &metadata.version, &metadata.app_version,
      &metadata.namespace_name, nullptr,         &metadata.status};
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (texts[i] == nullptr) {
      const json& revision = *members[i];
      // Must be an unsigned JSON integer no greater than 4294967295; a negative, fractional or
      // larger number fails with the u32 text.
      if (!revision.is_number_unsigned() ||
          revision.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return parse_error(fmt::format("invalid value for `revision`, expected a u32"));
      }
      metadata.revision = static_cast<std::uint32_t>(revision.get<std::uint64_t>());
      continue;
    }
    // The first bad member in the fixed order ends the read, and its name goes into the error.
    auto text = metadata_text(*members[i], k_metadata_members[i]);
    if (!text) return tl::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  return metadata;
}

ReleaseLocation release_location(const catalogue::ChartLocation& location) {
  return std::visit(
      Overloaded{
          [](const catalogue::Repository& chart) -> ReleaseLocation {
            return RepositoryChart{chart.url};
          },
          [](const catalogue::Uri& chart) -> ReleaseLocation { return UriChart{chart.url}; },
          [](const catalogue::Local& chart) -> ReleaseLocation {
            return LocalChart{std::filesystem::path(chart.path)};
          },
      },
      location);
}

}  // namespace

HelmReleaseSpec helm_release_spec_from_chart(const catalogue::Chart& chart) {
  HelmReleaseSpec spec{.name = chart.name, .location = release_location(chart.location)};
  spec.version = chart.version;
  spec.namespace_name = chart.namespace_name.value_or("default");
  // An absent or empty timeout keeps the spec's own default.
  if (chart.timeout && !chart.timeout->empty()) spec.timeout = *chart.timeout;
  spec.values = chart.values.value_or(nullptr);
  return spec;
}

HelmResult<std::string> helm_chart_reference(const HelmReleaseSpec& spec) {
  return std::visit(
      Overloaded{
          [&](const RepositoryChart& chart) -> HelmResult<std::string> {
            // An explicit repository name wins; only without one is the name derived from the URL,
            // so host "Repo.Test" and chart "web" give "repo-test/web".
            if (spec.repository_name) {
              return fmt::format("{}/{}", *spec.repository_name, spec.name);
            }
            auto derived = repository_name_from_url(chart.url);
            if (!derived) return tl::unexpected(HelmError::other(derived.error().message()));
            return fmt::format("{}/{}", *derived, spec.name);
          },
          [](const UriChart& chart) -> HelmResult<std::string> { return chart.uri.href(); },
          [](const LocalChart& chart) -> HelmResult<std::string> { return chart.path.native(); },
      },
      spec.location);
}

HelmResult<std::vector<std::string>> helm_install_arguments(const HelmReleaseSpec& spec,
                                                            std::string_view subcommand,
                                                            std::string_view release) {
  auto reference = helm_chart_reference(spec);
  if (!reference) return tl::unexpected(reference.error());
  // Collects every value from the spec that helm will read as an option's value or as a
  // positional, each paired with a label, so all can be screened together.
  std::vector<std::pair<std::string_view, std::string>> values = {
      {"release name", std::string(release)},
      {"chart reference", *reference},
      {"namespace", spec.namespace_name}};
  std::vector<std::string> args = {std::string(subcommand), "--namespace", spec.namespace_name};
  if (spec.create_namespace) args.emplace_back("--create-namespace");
  if (spec.version) {
    args.insert(args.end(), {"--version", *spec.version});
    values.emplace_back("version", *spec.version);
  }
  for (const auto& file : spec.values_files) {
    args.insert(args.end(), {"--values", file.native()});
    values.emplace_back("values file", file.native());
  }
  if (spec.wait) {
    args.insert(args.end(), {"--wait", "--timeout", spec.timeout});
    values.emplace_back("timeout", spec.timeout);
  }
  // The whole "key=value" text is screened, so only a key that starts with "-" is refused.
  for (const auto& [key, value] : spec.set_values) {
    args.insert(args.end(), {"--set", fmt::format("{}={}", key, value)});
    values.emplace_back("value to set", args.back());
  }
  // Added only for an upgrade, so it also installs a missing release and does not reuse the
  // previous release's values.
  if (subcommand == "upgrade") args.insert(args.end(), {"--install", "--reset-values"});
  // Screening runs after all arguments are built, in the order the values were collected; the
  // first refused value fails the call and no arguments are returned.
  for (const auto& [what, value] : values) {
    if (auto checked = check_helm_value(what, value); !checked) {
      return tl::unexpected(checked.error());
    }
  }
  // Release and reference come last, after "--", as positionals. For subcommand "install", release
  // "web", namespace "apps", version "1.2.0" and nothing else set, the result is install
  // --namespace apps --version 1.2.0 -- web REF.
  args.insert(args.end(), {"--", std::string(release), std::move(*reference)});
  return args;
}

HelmResult<ReleaseMetadata> read_release_metadata(std::string_view text) {
  auto document = read_json_strict(text);
  if (!document) return parse_error(document.error().message());
  std::array<const json*, 7> members{};
  if (document->is_array()) {
    if (document->size() != members.size()) {
      return parse_error(
          fmt::format("invalid length {}, expected an array of 7 members", document->size()));
    }
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = &(*document)[i];
    return metadata_from(members);
  }
  if (!document->is_object()) {
    return parse_error(
        fmt::format("invalid type: {}, expected release metadata", json_type_name(*document)));
  }
  // The object form needs all seven keys and ignores any others; the first missing key in the
  // fixed order is the one reported.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto found = document->find(k_metadata_members[i]);
    if (found == document->end()) {
      return parse_error(fmt::format("missing field `{}`", k_metadata_members[i]));
    }
    members[i] = &*found;
  }
  return metadata_from(members);
}

std::optional<std::chrono::milliseconds> parse_go_duration(std::string_view text) {
  // A bare "0" is the only number accepted without a unit.
  if (text == "0") return std::chrono::milliseconds(0);
  // A leading "+" is dropped, and any leading "-" is refused, "-0s" included.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') return std::nullopt;  // a negative wait is no limit we can use
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  struct Unit {
    std::string_view name;
    double ms;
  };
  // Each entry pairs a unit name with the number of milliseconds one of that unit is worth.
  constexpr std::array<Unit, 8> units = {{{"ns", 1e-6},
                                          {"us", 1e-3},
                                          {"\xC2\xB5s", 1e-3},
                                          {"\xCE\xBCs", 1e-3},
                                          {"ms", 1.0},
                                          {"s", 1e3},
                                          {"m", 60e3},
                                          {"h", 3600e3}}};
  double total = 0;
  while (!text.empty()) {
    std::size_t digits = 0;
    bool dot = false;
    bool any_digit = false;
    // Reads a number with at most one dot, so ".5" and "5." are accepted but "." alone is not.
    while (digits < text.size() &&
           ((text[digits] >= '0' && text[digits] <= '9') || (text[digits] == '.' && !dot))) {
      dot = dot || text[digits] == '.';
      any_digit = any_digit || text[digits] != '.';
      ++digits;
    }
    if (!any_digit) return std::nullopt;
    const double number = std::stod(std::string(text.substr(0, digits)));
    text.remove_prefix(digits);
    const Unit* unit = nullptr;
    for (const auto& candidate : units) {
      // "ms" before "m", "ns" and "us" before "s": the longest name that fits.
      if (text.starts_with(candidate.name) &&
          (unit == nullptr || candidate.name.size() > unit->name.size())) {
        unit = &candidate;
      }
    }
    // A number with no unit, or with an unknown one, fails the whole text.
    if (unit == nullptr) return std::nullopt;
    text.remove_prefix(unit->name.size());
    // Components add up: "1h30m" is 3600000 + 1800000 = 5400000 ms.
    total += number * unit->ms;
  }
  // Totals that are not finite or exceed 1e15 ms are refused; any other total is rounded up, so
  // "500ns", 0.0005 ms, becomes 1 ms.
  if (!std::isfinite(total) || total > 1e15) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(total)));
}

}  // namespace tessaly::helm
