// helm as a model: the commands the installer runs, acting on the releases, chart repositories
// and registry logins kept in "<bin>/helm.state/" as helm keeps them in the cluster and in its own
// configuration. A release being installed or upgraded is pending until the gate
// "helm.install.<release>" lets it through; SIGINT or SIGTERM then marks it failed (exit 1), and
// SIGKILL leaves it pending, so every later upgrade of it fails as helm's does.
#include <signal.h>
#include <sys/file.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "helm_model_state.h"
#include "stand_in_io.h"
#include "support/crypto.h"

// Its own namespace: the stand-in's sources share unity batches.
namespace tessaly_stand_in::modelled_helm {
namespace {

// helm's "Error: …" on stderr; exit 1.
int failure(const std::string& text) {
  write_all(STDERR_FILENO, "Error: " + text + "\n");
  return 1;
}

using tessaly::sha256_hex;

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// helm reaches the cluster of the context it is given through KUBECONFIG: the file must exist
// and name that context. "" when it does, else helm's complaint.
std::string cluster_unreachable(const HelmCall& call) {
  const char* from_env = std::getenv("KUBECONFIG");
  std::string path = call.option("--kubeconfig", from_env != nullptr ? from_env : "");
  if (path.empty()) {
    const char* home = std::getenv("HOME");
    path = std::string(home != nullptr ? home : "") + "/.kube/config";
  }
  const auto text = slurp(path);
  if (!text) return "Kubernetes cluster unreachable: stat " + path + ": no such file or directory";
  const std::string context = call.option("--kube-context");
  if (!context.empty() && text->find(context) == std::string::npos) {
    return "Kubernetes cluster unreachable: context \"" + context + "\" does not exist";
  }
  return "";
}

std::string without_trailing_slash(std::string url) {
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

// Where a chart comes from: its repository (a classic repository's URL or an OCI registry path)
// and its name there.
struct ChartSource {
  std::string location;
  std::string name;
};

// The chart a reference names: "oci://host/path/chart" or "repo/chart" with "repo" in helm's
// list. An empty `error` when found.
ChartSource resolve_chart(const std::string& reference, const HelmState& state,
                          std::string& error) {
  const std::size_t slash = reference.rfind('/');
  if (reference.starts_with("oci://")) {
    return {reference.substr(0, slash), reference.substr(slash + 1)};
  }
  if (slash == std::string::npos || reference.starts_with('/') || reference.starts_with('.')) {
    fail(k_exit_setup, "the helm model has no local charts: " + reference);
  }
  const std::string repository = reference.substr(0, reference.find('/'));
  const std::string url = state.repository_url(repository);
  if (url.empty()) error = "repo " + repository + " not found";
  return {without_trailing_slash(url), reference.substr(reference.find('/') + 1)};
}

// The chart version a call gets: the one asked for, else the first (newest) of the scenario's
// index. The index ("charts": location → chart → versions, newest first) describes each classic
// repository; an OCI registry it does not list has every chart at every version. An empty `error`
// when found.
std::string chart_version(const json& scenario, const ChartSource& chart, const std::string& wanted,
                          std::string& error) {
  const json index = scenario.value("charts", json::object());
  const auto repository = index.find(chart.location);
  if (repository == index.end()) {
    if (!chart.location.starts_with("oci://")) error = "no index for " + chart.location;
    return wanted.empty() ? "0.1.0" : wanted;
  }
  const auto versions = repository->value(chart.name, std::vector<std::string>{});
  for (const auto& version : versions) {
    if (wanted.empty() || version == wanted) return version;
  }
  error = "chart \"" + chart.name + "\" matching " + wanted + " not found in " + chart.location +
          " index. (try 'helm repo update'): no chart version found for " + chart.name + "-" +
          wanted;
  return "";
}

// helm's deep merge of values maps: maps merge key by key, anything else is replaced.
void merge_values(json& into, const json& from) {
  for (const auto& [key, value] : from.items()) {
    if (value.is_object() && into.contains(key) && into[key].is_object()) {
      merge_values(into[key], value);
    } else {
      into[key] = value;
    }
  }
}

int registry_login(const json& scenario, const HelmCall& call, const Home& home) {
  if (!call.flag("--password-stdin")) {
    return failure("the helm model reads passwords from stdin only");
  }
  const std::string input = read_all(STDIN_FILENO);
  std::string password = input;
  // helm strips one line break, as `echo` adds it.
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  const std::string host = call.word(2);
  if (scenario.contains("password_sha256") && sha256_hex(password) != scenario["password_sha256"]) {
    return failure("login attempt to https://" + host +
                   "/v2/ failed with status: 401 Unauthorized");
  }
  HelmState state(home);
  state.logins[host] = {{"username", call.option("--username")},
                        {"stdin_sha256", sha256_hex(input)}};
  state.save();
  write_all(STDOUT_FILENO, "Login Succeeded\n");
  return 0;
}

int repo(const json& scenario, const HelmCall& call, const Home& home) {
  HelmState state(home);
  const std::string what = call.word(1);
  if (what == "list") {
    if (call.option("--output") == "json") {
      write_all(STDOUT_FILENO, state.repositories.dump() + "\n");
      return 0;
    }
    if (state.repositories.empty()) return failure("no repositories to show");
    std::string table = "NAME\tURL\n";
    for (const auto& entry : state.repositories) {
      table += entry["name"].get<std::string>() + "\t" + entry["url"].get<std::string>() + "\n";
    }
    write_all(STDOUT_FILENO, table);
    return 0;
  }
  if (what == "add") {
    const std::string name = call.word(2);
    const std::string url = call.word(3);
    const std::string known = state.repository_url(name);
    if (known == url) {
      write_all(STDOUT_FILENO,
                "\"" + name + "\" already exists with the same configuration, skipping\n");
      return 0;
    }
    if (!known.empty()) {
      return failure("repository name (" + name +
                     ") already exists, please specify a different name");
    }
    if (!scenario.value("charts", json::object()).contains(without_trailing_slash(url))) {
      return failure("looks like \"" + url +
                     "\" is not a valid chart repository or cannot be reached");
    }
    state.repositories.push_back({{"name", name}, {"url", url}});
    state.save();
    write_all(STDOUT_FILENO, "\"" + name + "\" has been added to your repositories\n");
    return 0;
  }
  if (what == "update") {
    if (state.repositories.empty()) {
      return failure("no repositories found. You must add one before updating");
    }
    std::string text = "Hang tight while we grab the latest from your chart repositories...\n";
    for (const auto& entry : state.repositories) {
      text += "...Successfully got an update from the \"" + entry["name"].get<std::string>() +
              "\" chart repository\n";
    }
    write_all(STDOUT_FILENO, text + "Update Complete. ⎈Happy Helming!⎈\n");
    return 0;
  }
  return failure("unknown command \"" + what + "\" for \"helm repo\"");
}

int show_chart(const json& scenario, const HelmCall& call, const Home& home) {
  HelmState state(home);
  std::string error;
  const ChartSource chart = resolve_chart(call.word(2), state, error);
  const std::string version =
      error.empty() ? chart_version(scenario, chart, call.option("--version"), error) : "";
  if (!error.empty()) return failure(error);
  write_all(STDOUT_FILENO, "apiVersion: v2\nappVersion: " + version + "\nname: " + chart.name +
                               "\nversion: " + version + "\n");
  return 0;
}

int get(const HelmCall& call, const Home& home) {
  HelmState state(home);
  json* release = state.release(call.word(2), call.namespace_name());
  if (release == nullptr) return failure("release: not found");
  const std::string what = call.word(1);
  json printed;
  if (what == "values") {
    printed = (*release)["values"];
  } else if (what == "metadata") {
    printed = {{"name", (*release)["name"]},           {"chart", (*release)["chart"]},
               {"version", (*release)["version"]},     {"appVersion", (*release)["version"]},
               {"namespace", (*release)["namespace"]}, {"revision", (*release)["revision"]},
               {"status", (*release)["status"]},       {"deployedAt", (*release)["updated"]}};
  } else {
    return failure("unknown command \"" + what + "\" for \"helm get\"");
  }
  if (call.option("--output") != "json") fail(k_exit_setup, "the helm model prints JSON only");
  write_all(STDOUT_FILENO, printed.dump() + "\n");
  return 0;
}

// What helm puts before the error of a failed release change.
std::string failure_prefix(const std::string& command) {
  if (command == "install") return "INSTALLATION FAILED: ";
  if (command == "upgrade") return "UPGRADE FAILED: ";
  return "";
}

bool interrupt_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

// `install REL CHART` and `upgrade REL CHART [--install]`.
int deploy(const json& scenario, const HelmCall& call, const Home& home) {
  const bool upgrade = call.word(0) == "upgrade";
  const std::string failed_as = failure_prefix(call.word(0));
  if (call.options.contains("--set")) fail(k_exit_setup, "the helm model takes no --set");
  const std::string name = call.word(1);
  const std::string namespace_name = call.namespace_name();
  json values = json::object();
  for (const auto& file : call.options.contains("--values") ? call.options.at("--values")
                                                            : std::vector<std::string>{}) {
    const auto text = slurp(file);
    if (!text) return failure(failed_as + "open " + file + ": no such file or directory");
    const json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return failure(failed_as + "failed to parse " + file);
    if (parsed.is_object()) merge_values(values, parsed);
  }
  bool installing = false;
  {
    HelmState state(home);
    std::string error;
    const ChartSource chart = resolve_chart(call.word(2), state, error);
    const std::string version =
        error.empty() ? chart_version(scenario, chart, call.option("--version"), error) : "";
    if (!error.empty()) return failure(failed_as + error);
    json* release = state.release(name, namespace_name);
    if (release == nullptr && upgrade && !call.flag("--install")) {
      return failure(failed_as + "\"" + name + "\" has no deployed releases");
    }
    if (release != nullptr && !upgrade) {
      return failure(failed_as + "cannot re-use a name that is still in use");
    }
    if (release != nullptr && (*release)["status"].get<std::string>().starts_with("pending-")) {
      return failure(failed_as + "another operation (install/upgrade/rollback) is in progress");
    }
    installing = release == nullptr;
    if (installing) {
      state.releases.push_back({{"name", name}, {"namespace", namespace_name}, {"revision", 0}});
      release = &state.releases.back();
    } else if (!call.options.contains("--values") && !call.flag("--reset-values")) {
      values = (*release)["values"];  // helm reuses the last values when given none
    }
    (*release)["chart"] = chart.name;
    (*release)["version"] = version;
    // helm keeps no empty map: a release without values holds (and prints) null.
    (*release)["values"] = values.empty() ? json(nullptr) : values;
    (*release)["revision"] = (*release)["revision"].get<int>() + 1;
    (*release)["status"] = installing ? "pending-install" : "pending-upgrade";
    (*release)["updated"] = utc_now();
    state.save();
  }
  pass_gate(home, "helm.install." + name, interrupt_pending);
  const bool interrupted = interrupt_pending();
  {
    HelmState state(home);
    json* release = state.release(name, namespace_name);
    if (release == nullptr) fail(k_exit_setup, "the release " + name + " went while pending");
    (*release)["status"] = interrupted ? "failed" : "deployed";
    state.save();
  }
  if (interrupted) {
    write_all(STDERR_FILENO, "Release " + name + " has been cancelled.\n");
    return failure(failed_as + "context canceled");
  }
  write_all(STDOUT_FILENO,
            "Release \"" + name + "\" has been " + (installing ? "installed" : "upgraded") +
                ". Happy Helming!\nNAMESPACE: " + namespace_name + "\nSTATUS: deployed\n");
  return 0;
}

int uninstall(const HelmCall& call, const Home& home) {
  HelmState state(home);
  const std::string name = call.word(1);
  if (!state.remove_release(name, call.namespace_name())) {
    return failure("uninstall: Release not loaded: " + name + ": release: not found");
  }
  state.save();
  write_all(STDOUT_FILENO, "release \"" + name + "\" uninstalled\n");
  return 0;
}

// `list`: deployed and failed releases of the namespace (all namespaces with -A), every status
// with --all, or only those of --pending, --deployed, --failed.
int list(const HelmCall& call, const Home& home) {
  HelmState state(home);
  std::set<std::string> shown;
  for (const char* status : {"pending", "deployed", "failed"}) {
    if (call.flag(std::string("--") + status)) shown.insert(status);
  }
  if (shown.empty()) shown = {"deployed", "failed"};
  json listed = json::array();
  std::string table = "NAME\tNAMESPACE\tREVISION\tUPDATED\tSTATUS\tCHART\tAPP VERSION\n";
  for (const auto& release : state.releases) {
    const std::string status = release["status"];
    const std::string kind = status.starts_with("pending-") ? "pending" : status;
    if (!call.flag("--all") && !shown.contains(kind)) continue;
    if (!call.flag("--all-namespaces") && release["namespace"] != call.namespace_name()) continue;
    const std::string chart =
        release["chart"].get<std::string>() + "-" + release["version"].get<std::string>();
    const std::string revision = std::to_string(release["revision"].get<int>());
    listed.push_back({{"name", release["name"]},
                      {"namespace", release["namespace"]},
                      {"revision", revision},
                      {"updated", release["updated"]},
                      {"status", status},
                      {"chart", chart},
                      {"app_version", release["version"]}});
    table += release["name"].get<std::string>() + "\t" + release["namespace"].get<std::string>() +
             "\t" + revision + "\t" + release["updated"].get<std::string>() + "\t" + status + "\t" +
             chart + "\t" + release["version"].get<std::string>() + "\n";
  }
  write_all(STDOUT_FILENO, call.option("--output") == "json" ? listed.dump() + "\n" : table);
  return 0;
}

// Acts on one call.
int run(const Home& home, const json& scenario, const std::vector<std::string>& args) {
  // An orphan whose caller went away still records how its release ended.
  ::signal(SIGPIPE, SIG_IGN);
  HelmCall call;
  if (const std::string error = parse(args, call); !error.empty()) return failure(error);
  const std::string command = call.word(0);
  if (command == "install" || command == "upgrade") {
    // A stop reaches a release change as helm handles it: the change ends, then the call.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
  }
  const std::set<std::string> on_cluster = {"get", "install", "upgrade", "uninstall", "list"};
  if (on_cluster.contains(command)) {
    if (const std::string unreachable = cluster_unreachable(call); !unreachable.empty()) {
      return failure(failure_prefix(command) + unreachable);
    }
  }
  if (command == "registry" && call.word(1) == "login") return registry_login(scenario, call, home);
  if (command == "repo") return repo(scenario, call, home);
  if (command == "show" && call.word(1) == "chart") return show_chart(scenario, call, home);
  if (command == "get") return get(call, home);
  if (command == "install" || command == "upgrade") return deploy(scenario, call, home);
  if (command == "uninstall") return uninstall(call, home);
  if (command == "list") return list(call, home);
  return failure("unknown command \"" + command + "\" for \"helm\"");
}

}  // namespace
}  // namespace tessaly_stand_in::modelled_helm

namespace tessaly_stand_in {

int helm_model(const Home& home, const nlohmann::json& scenario,
               const std::vector<std::string>& args) {
  return modelled_helm::run(home, scenario, args);
}

}  // namespace tessaly_stand_in
