/*
 * Wraps the helm executable for chart deployment. create resolves a tool kubeconfig and the helm
 * path once; execute starts one helm process with them and the settings' grace period; run turns
 * how that process ended into stdout or a CommandFailed error. The subcommand methods build
 * argument lists on top of run or execute and reword their failures. Values from outside are
 * screened by check_helm_value before helm sees them, and the JSON helm prints is parsed by
 * read_repository_list.
 */
#include "commons/executors/tasks/product/helm/helm_client.h"

#include <fmt/format.h>

#include "commons/executors/tasks/product/helm/tool_run.h"
#include "platform/json/strict_json.h"
#include "platform/process/path_lookup.h"
#include "platform/url/url.h"
#include "support/log.h"
#include "support/text.h"

namespace tessaly::helm {
namespace {

constexpr std::string_view k_target = k_helm_log_target;

long long whole_seconds(std::chrono::milliseconds limit) {
  // Truncates, so a limit of 1500 ms reports 1 second.
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

// The text member `name` of a repository entry.
HelmResult<std::string> text_member(const nlohmann::json& entry, const char* name) {
  // A missing member and a wrongly typed one produce different Parse texts, each naming the
  // member.
  const auto found = entry.find(name);
  if (found == entry.end()) {
    return tl::unexpected(HelmError::parse(fmt::format("missing field `{}`", name)));
  }
  if (!found->is_string()) {
    return tl::unexpected(HelmError::parse(
        fmt::format("invalid type: {}, expected a string for `{}`", json_type_name(*found), name)));
  }
  return found->get<std::string>();
}

// A run whose output is not wanted.
HelmResult<void> ran(const HelmResult<std::string>& run) {
  // Passes the run's error on unchanged, with its kind and text.
  if (!run) return tl::unexpected(run.error());
  return {};
}

}  // namespace

HelmResult<std::vector<HelmRepo>> read_repository_list(std::string_view text) {
  auto document = read_json_strict(text);
  if (!document) {
    return tl::unexpected(HelmError::parse(document.error().message()));
  }
  // The top level must be an array; an object or any other value fails even if it holds repository
  // entries.
  if (!document->is_array()) {
    return tl::unexpected(HelmError::parse(fmt::format(
        "invalid type: {}, expected a list of repositories", json_type_name(*document))));
  }
  std::vector<HelmRepo> repositories;
  repositories.reserve(document->size());
  // Entries are read in order and the first bad one fails the whole list, so no partial list is
  // returned; extra members are never looked at.
  for (const auto& entry : *document) {
    if (!entry.is_object()) {
      return tl::unexpected(HelmError::parse(
          fmt::format("invalid type: {}, expected a repository", json_type_name(entry))));
    }
    auto name = text_member(entry, "name");
    if (!name) return tl::unexpected(name.error());
    auto url = text_member(entry, "url");
    if (!url) return tl::unexpected(url.error());
    repositories.push_back(HelmRepo{std::move(*name), std::move(*url)});
  }
  return repositories;
}

HelmResult<void> check_helm_value(std::string_view what, std::string_view value) {
  // Only the first character matters: an empty value, or one with a dash further in, passes.
  if (!value.starts_with('-')) return {};
  return tl::unexpected(HelmError::other(fmt::format(
      "Refusing to pass the {} {} to helm: it starts with \"-\", which helm would read as an "
      "option",
      what, debug_quote(value))));
}

Result<std::string> repository_name_from_url(const url::Url& url) {
  // An absent host and an empty one are both refused, since either would give an empty name.
  if (!url.host() || url.host()->empty()) {
    return Error::format("Invalid repository URL: missing host in {}", url.href());
  }
  std::string name = *url.host();
  // Works byte by byte on ASCII only: host "Repo.Test" becomes "repo-test", and every other byte
  // is kept as it is.
  for (char& c : name) {
    if (c == ':' || c == '.') {
      c = '-';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

HelmResult<HelmClient> HelmClient::create(const config::KubernetesCluster& cluster,
                                          ChartDeploySettings settings) {
  // The kubeconfig is resolved before helm is looked up, so a kubeconfig failure is reported even
  // when helm is missing too.
  auto kubeconfig = cluster::tool_kubeconfig(cluster);
  if (!kubeconfig) {
    return tl::unexpected(HelmError::other(kubeconfig.error().display()));
  }
  auto helm = process::find_executable("helm");
  if (!helm) {
    // The kubeconfig goes with this frame, its temporary file with it.
    return tl::unexpected(HelmError::not_found("Helm binary not found in PATH"));
  }
  log::debug(k_target, "Using kubeconfig: {} with context: {}", kubeconfig->path,
             kubeconfig->context);
  return HelmClient(std::move(*helm), std::move(*kubeconfig), settings);
}

HelmResult<ToolEnded> HelmClient::execute(const std::vector<std::string>& args,
                                          std::stop_token stop, std::chrono::milliseconds limit,
                                          const SecretString* input) const {
  // Built on each call from the members, so concurrent calls share nothing mutable.
  const ClusterTool helm{m_helm_path, "--kube-context", m_kubeconfig, k_target,
                         m_settings.grace_period};
  auto ended = run_cluster_tool(helm, args, limit, std::move(stop), input);
  if (!ended) {
    return tl::unexpected(HelmError::command_failed(
        fmt::format("Failed to execute helm command: {}", ended.error().message())));
  }
  return std::move(*ended);
}

HelmResult<std::string> HelmClient::run(const std::vector<std::string>& args, std::stop_token stop,
                                        std::optional<std::chrono::milliseconds> limit) const {
  // A per-call limit replaces the settings' run limit, and the same value is named in the timeout
  // text.
  const auto time_limit = limit.value_or(m_settings.run_limit);
  auto ended = execute(args, std::move(stop), time_limit);
  if (!ended) {
    return tl::unexpected(ended.error());
  }
  // Checked before the exit status, so a helm killed on a timeout or a stop is never reported by
  // its stderr.
  if (ended->timed_out) {
    return tl::unexpected(HelmError::command_failed(unfinished_text("helm", time_limit)));
  }
  if (ended->stopped) {
    return tl::unexpected(HelmError::command_failed("helm was stopped"));
  }
  if (!ended->success) {
    // The stderr text becomes the whole message, with no prefix added here.
    return tl::unexpected(HelmError::command_failed(std::move(ended->stderr_text)));
  }
  return std::move(ended->stdout_text);
}

HelmResult<void> HelmClient::registry_login(std::string_view host, std::string_view user,
                                            const SecretString& password,
                                            std::stop_token stop) const {
  log::info(k_target, "Logging into OCI registry: {}", host);
  // Every failure except the timeout shares this prefix and kind, including a refused host, which
  // therefore reads as CommandFailed rather than Other.
  const auto failed = [&](std::string_view why) {
    return tl::unexpected(HelmError::command_failed(
        fmt::format("Failed to login to OCI registry '{}': {}", host, why)));
  };
  if (auto checked = check_helm_value("registry host", host); !checked) {
    return failed(checked.error().text());
  }
  // The user name joined to its option: whatever it holds, helm reads it as the value.
  const std::vector<std::string> args = {
      "registry",         "login", fmt::format("--username={}", user),
      "--password-stdin", "--",    std::string(host)};
  // The login uses its own limit instead of run_limit, and the password reaches helm only through
  // stdin.
  auto ended = execute(args, std::move(stop), m_settings.login_limit, &password);
  if (!ended) {
    return failed(ended.error().text());
  }
  if (ended->timed_out) {
    // The limit is given in whole seconds, so 60000 ms reads "after 60 seconds".
    return tl::unexpected(HelmError::command_failed(
        fmt::format("Failed to login to OCI registry '{}' after {} seconds", host,
                    whole_seconds(m_settings.login_limit))));
  }
  if (ended->stopped) {
    return failed("helm was stopped");
  }
  if (!ended->success) {
    return failed(ended->stderr_text);
  }
  log::info(k_target, "✓ Successfully logged into OCI registry: {}", host);
  return {};
}

HelmResult<std::vector<HelmRepo>> HelmClient::list_repositories(std::stop_token stop) const {
  log::debug(k_target, "Listing Helm repositories");
  auto listed = run({"repo", "list", "--output", "json"}, std::move(stop));
  if (!listed) {
    return tl::unexpected(HelmError::command_failed(
        fmt::format("Failed to list Helm repositories: {}", listed.error().text())));
  }
  // A parse failure is returned as Parse, without the prefix that a failed run gets.
  auto repositories = read_repository_list(*listed);
  if (repositories) {
    log::debug(k_target, "Found {} Helm repository(ies)", repositories->size());
  }
  return repositories;
}

HelmResult<void> HelmClient::add_repository(std::string_view name, std::string_view url,
                                            std::stop_token stop) const {
  // Each step runs only if the one before it succeeded, so a refused name or URL never reaches
  // helm; all three failures are reworded as CommandFailed.
  auto added = check_helm_value("repository name", name);
  if (added) added = check_helm_value("repository URL", url);
  if (added) added = ran(run({"repo", "add", "--", std::string(name), std::string(url)}, stop));
  if (!added) {
    return tl::unexpected(HelmError::command_failed(fmt::format(
        "Failed to add Helm repository '{}' from '{}': {}", name, url, added.error().text())));
  }
  // The add run got a copy of the stop token, so this run still sees the same stop request.
  if (auto updated = run({"repo", "update"}, std::move(stop)); !updated) {
    return tl::unexpected(HelmError::command_failed(
        fmt::format("Failed to update Helm repositories: {}", updated.error().text())));
  }
  log::info(k_target, "Successfully added Helm repository '{}' from '{}'", name, url);
  return {};
}

HelmResult<void> HelmClient::chart_exists(std::string_view repository, std::string_view chart,
                                          const std::optional<std::string>& version,
                                          std::stop_token stop) const {
  // The reference is screened as one text, so a repository name that starts with "-" is refused,
  // but a chart name after the slash is not.
  const std::string reference = fmt::format("{}/{}", repository, chart);
  std::vector<std::string> args = {"show", "chart"};
  if (version) {
    // The version goes before "--" with its option, and the reference goes after it, so helm takes
    // the reference as the positional chart.
    args.insert(args.end(), {"--version", *version});
  }
  args.insert(args.end(), {"--", reference});
  // The arguments are built first, but helm runs only once the reference, and the version when one
  // is given, pass.
  auto shown = check_helm_value("chart reference", reference);
  if (shown && version) shown = check_helm_value("version", *version);
  if (shown) shown = ran(run(args, std::move(stop)));
  if (!shown) {
    return tl::unexpected(HelmError::command_failed(
        fmt::format("Failed to check if chart '{}/{}' exists in repository '{}': {}", repository,
                    chart, repository, shown.error().text())));
  }
  return {};
}

}  // namespace tessaly::helm
