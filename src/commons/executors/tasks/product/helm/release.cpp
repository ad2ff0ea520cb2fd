// HelmClient's release deployment: values file, release queries, install or upgrade.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "commons/executors/tasks/product/helm/helm_client.h"
#include "platform/json/strict_json.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/text.h"

namespace tessaly::helm {
namespace {

// Release messages are logged under the helm client's own log target.
constexpr std::string_view k_release_target = k_helm_log_target;

// nlohmann's message without its "[json.exception.type_error.316] " prefix.
std::string writer_message(const std::exception& e) {
  // Drops everything up to and including the first "] ", so "[json.exception.type_error.316]
  // invalid UTF-8 byte" becomes "invalid UTF-8 byte". A text that starts with '[' but has no "] "
  // is kept whole.
  std::string_view what = e.what();
  if (what.starts_with('[')) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// `get values|metadata --namespace NS --output json -- REL`; a failure names what was asked.
HelmResult<std::string> print_release(const HelmClient& client, std::string_view what,
                                      std::string_view release, std::string_view namespace_name,
                                      std::stop_token stop) {
  // The release is checked first and the namespace only if the release passes. A refusal then
  // takes the same failure path as a failed run.
  auto checked = check_helm_value("release name", release);
  if (checked) checked = check_helm_value("namespace", namespace_name);
  // The "--" before the release keeps helm from reading a release name that starts with '-' as an
  // option.
  HelmResult<std::string> printed =
      checked ? client.run({"get", std::string(what), "--namespace", std::string(namespace_name),
                            "--output", "json", "--", std::string(release)},
                           std::move(stop))
              : HelmResult<std::string>(tl::unexpected(checked.error()));
  // Both a refused value and a failed run come back as command_failed. The text embeds the cause,
  // e.g. "Failed to get values for release 'x' in namespace 'y': …".
  if (!printed) {
    return tl::unexpected(HelmError::command_failed(
        fmt::format("Failed to get {} for release '{}' in namespace '{}': {}", what, release,
                    namespace_name, printed.error().text())));
  }
  return printed;
}

}  // namespace

HelmResult<void> HelmClient::build_local_dependencies(const std::filesystem::path& chart_dir,
                                                      std::stop_token stop) const {
  // Log lines and the check see the path as lossy UTF-8 text, while helm receives the path's own
  // bytes.
  const std::string shown = utf8_lossy(chart_dir.native());
  log::info(k_release_target, "Building dependencies for local chart at '{}'", shown);
  const auto failed = [&](const HelmError& error) {
    return tl::unexpected(HelmError::command_failed(
        fmt::format("Failed to build dependencies for chart at '{}': {}", shown, error.text())));
  };
  // Refused before anything in the directory is touched.
  if (auto checked = check_helm_value("chart path", shown); !checked) {
    return failed(checked.error());
  }
  const std::filesystem::path lock = chart_dir / "Chart.lock";
  struct stat info {};
  // lstat counts a symlink named Chart.lock as present, and unlink removes the link, not its
  // target. When lstat fails for any reason, an absent file included, nothing is removed.
  if (::lstat(lock.c_str(), &info) == 0) {
    const std::string lock_shown = utf8_lossy(lock.native());
    log::debug(k_release_target, "Removing stale Chart.lock at '{}'", lock_shown);
    if (::unlink(lock.c_str()) != 0) {
      return tl::unexpected(HelmError::command_failed(fmt::format(
          "Failed to remove Chart.lock at '{}': {}", lock_shown, os_error_text(errno))));
    }
  }
  // The "--" keeps a chart directory that starts with '-' from being read as an option.
  if (auto built = run({"dependency", "build", "--", chart_dir.native()}, std::move(stop));
      !built) {
    return failed(built.error());
  }
  log::info(k_release_target, "Successfully built dependencies for chart at '{}'", shown);
  return {};
}

HelmResult<nlohmann::json> HelmClient::get_release_values(std::string_view release,
                                                          std::string_view namespace_name,
                                                          std::stop_token stop) const {
  auto printed = print_release(*this, "values", release, namespace_name, std::move(stop));
  if (!printed) return tl::unexpected(printed.error());
  auto values = read_json_strict(*printed);
  // Output that is not strict JSON is a Parse error, not command_failed.
  if (!values) return tl::unexpected(HelmError::parse(values.error().message()));
  log::debug(k_release_target, "Retrieved values for release '{}' in namespace '{}'", release,
             namespace_name);
  return std::move(*values);
}

HelmResult<ReleaseMetadata> HelmClient::get_release_metadata(std::string_view release,
                                                             std::string_view namespace_name,
                                                             std::stop_token stop) const {
  auto printed = print_release(*this, "metadata", release, namespace_name, std::move(stop));
  if (!printed) return tl::unexpected(printed.error());
  return read_release_metadata(*printed);
}

// Returns true when the release already existed, whether it was upgraded or left unchanged.
// Returns false when it was newly installed.
HelmResult<bool> HelmClient::deploy_chart(HelmReleaseSpec spec, std::stop_token stop) const {
  // Declared before any helm run, so a cancelled run's child is reaped before the file goes.
  auto values_file =
      TempFile::create(k_values_file_naming.prefix, k_values_file_naming.suffix, temp_directory());
  if (!values_file) {
    const int err = values_file.error().os_error();
    return tl::unexpected(
        HelmError::other(err != 0 ? os_error_text(err) : values_file.error().chain()));
  }
  std::string compact;
  try {
    // dump() throws for strings holding invalid UTF-8; that becomes a Parse error with the prefix
    // stripped. Null values dump as "null".
    compact = spec.values.dump();
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(HelmError::parse(writer_message(e)));
  }
  const auto written = values_file->write(compact);
  // The serialised values are wiped whether or not the write succeeded.
  secure_wipe(compact);
  if (!written) {
    return tl::unexpected(HelmError::parse(written.error().chain()));
  }
  // The temporary file is appended after any files already in the spec. Helm lets later --values
  // files override earlier ones, so spec.values win.
  spec.values_files.push_back(values_file->path());

  // Both queries at once, each on a runtime worker that drains its own child's pipes.
  std::optional<HelmResult<nlohmann::json>> read_values;
  std::optional<HelmResult<ReleaseMetadata>> metadata;
  std::vector<std::function<bool(std::stop_token)>> queries;
  // The lambdas capture by reference and only fill the two optionals. run_all returns before they
  // are read below.
  queries.emplace_back([&](std::stop_token token) {
    read_values = get_release_values(spec.name, spec.namespace_name, std::move(token));
    return true;
  });
  queries.emplace_back([&](std::stop_token token) {
    metadata = get_release_metadata(spec.name, spec.namespace_name, std::move(token));
    return true;
  });
  run_all(Runtime::current(), std::move(queries), k_run_all_default_deadline, stop);

  // The release counts as existing only when both queries succeeded. A failure of either,
  // including a release that is absent, leads to "install".
  const bool existed = read_values->has_value() && metadata->has_value();
  if (!existed) {
    log::info(k_release_target, "Installing new release '{}' in namespace '{}'", spec.name,
              spec.namespace_name);
  } else {
    const std::string version = spec.version.value_or("");
    // A release is skipped only when it is "deployed", at the same chart version and with strictly
    // equal values. A spec without a version compares as "", so against a deployed "1.2.0" it
    // upgrades.
    if ((*metadata)->status == "deployed" && (*metadata)->version == version &&
        json_strict_equal(**read_values, spec.values)) {
      log::info(k_release_target,
                "Release '{}' already deployed at version '{}' with identical values in "
                "namespace '{}', skipping",
                spec.name, version, spec.namespace_name);
      return true;
    }
    log::info(k_release_target, "Release '{}' already exists in namespace '{}', upgrading...",
              spec.name, spec.namespace_name);
  }
  // A query's values may be secret: they go before the install runs.
  read_values.reset();

  // A local chart has its dependencies rebuilt before every install or upgrade, but not when the
  // release is skipped.
  if (const auto* local = std::get_if<LocalChart>(&spec.location)) {
    auto built = build_local_dependencies(local->path, stop);
    if (!built) return tl::unexpected(built.error());
  }
  const std::string_view subcommand = existed ? "upgrade" : "install";
  auto args = helm_install_arguments(spec, subcommand, spec.name);
  if (!args) return tl::unexpected(args.error());

  // A parseable timeout extends the run limit: for "300s" the limit is run_limit plus 300000 ms.
  // An unparseable text such as "5 minutes" uses unparsed_release_limit instead.
  const auto release_timeout = parse_go_duration(spec.timeout);
  const auto limit =
      release_timeout ? m_settings.run_limit + *release_timeout : m_settings.unparsed_release_limit;
  if (auto done = run(*args, std::move(stop), limit); !done) {
    return tl::unexpected(HelmError::command_failed(fmt::format(
        "Failed to {} Helm chart '{}': {}", subcommand, spec.name, done.error().text())));
  }
  log::info(k_release_target, "Successfully {} Helm chart '{}' in namespace '{}'",
            existed ? "upgraded" : "installed", spec.name, spec.namespace_name);
  return existed;
}

}  // namespace tessaly::helm
