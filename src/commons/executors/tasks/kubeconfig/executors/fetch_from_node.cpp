// Fetching the admin kubeconfig from a control-plane node and turning it into the record.
#include <utility>

#include "commons/context/store/paths.h"
#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "support/files.h"
#include "support/log.h"
#include "support/secret.h"
#include "support/shown_name.h"
#include "support/text.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Kind = FetchKubeconfigError::Kind;

// Wraps a kind and an optional cause as the unexpected value of a FetchResult of any value type,
// so each early return below is a single expression.
tl::unexpected<FetchKubeconfigError> fail(Kind kind, std::optional<Error> cause) {
  return tl::unexpected(FetchKubeconfigError{kind, std::move(cause)});
}

// Renders the status as the fetch error text shows it: "Some(1)" when the remote side reported a
// status, "None" when it reported none.
std::string exit_status_debug(const std::optional<std::int32_t>& status) {
  return status ? fmt::format("Some({})", *status) : std::string("None");
}

// The kubeconfig text printed by the node, or why there is none.
FetchResult<std::string> fetch_text(const FetchNode& node, const RunRemoteCommand& run) {
  // One attempt only. A failed SSH call is not retried, and a timeout or cancellation is reported
  // as IoError like any other failure.
  auto output = run(node.hostname, node.ssh_port, k_fetch_kubeconfig_command);
  if (!output) {
    // An SSH error keeps its displayed text. The other alternative of the error is the
    // interruption, which is told apart only as cancellation or timeout.
    if (const auto* ssh_error = std::get_if<ssh::SshError>(&output.error())) {
      return fail(Kind::IoError, Error(ssh_error->display()));
    }
    return fail(Kind::IoError,
                Error(std::get<ssh::Interrupted>(output.error()) == ssh::Interrupted::Cancelled
                          ? "Fetching the kubeconfig was cancelled"
                          : "Fetching the kubeconfig ran out of time"));
  }
  // An empty status also fails, because an empty optional compares unequal to 0. Only stderr is
  // quoted, and it is lossily decoded; stdout is never quoted because it would hold the
  // kubeconfig.
  if (output->exit_status != 0) {
    return fail(
        Kind::IoError,
        Error::format("Failed to fetch kubeconfig from remote node. Exit code: {}\nstderr: {}",
                      exit_status_debug(output->exit_status), utf8_lossy(output->stderr_bytes)));
  }
  // The rejected bytes are wiped before returning, because they may still contain tokens or keys.
  if (!is_valid_utf8(output->stdout_bytes)) {
    secure_wipe(output->stdout_bytes);
    return fail(Kind::IoError, Error("stream did not contain valid UTF-8"));
  }
  return std::move(output->stdout_bytes);
}

// Without merging: the renamed document in the state directory, read back into the record.
FetchResult<FetchedCluster> save_in_state_dir(kube::Kubeconfig doc, std::string_view current,
                                              const std::string& name, const fs::path& state_dir) {
  // Only names equal to `current` become `name`. With no prefix the two are equal and the rename
  // does nothing.
  rename_kubeconfig_entries(doc, current, name);
  auto text = kube::write_kubeconfig_yaml(doc);
  if (!text) return fail(Kind::Yaml, std::move(text).error());
  const fs::path path = saved_kubeconfig_path(state_dir);
  // The private directory comes first. If creating it fails, that error takes the place of the
  // write result, so the single check below covers both steps.
  auto dir_made = create_private_directories(state_dir);
  auto written = dir_made
                     ? write_file_atomic(path, *text, 0600, ExistingMode::Replace, Links::Refuse)
                     : std::move(dir_made);
  // The serialized text is wiped whether or not the write succeeded.
  secure_wipe(*text);
  if (!written) return fail(Kind::IoError, std::move(written).error());
  // From here on `saved` owns the file. Each later failure return drops it, and its destructor
  // removes the file, so a failed read-back leaves nothing behind.
  SavedKubeconfig saved(path);
  log::info(k_fetch_log_target, "✓ Kubernetes configuration saved to: {}",
            shown_name(path.native()));
  // The record is built from the file as read back from disk, not from the in-memory document.
  auto read_back = kube::read_kubeconfig_file(path);
  if (!read_back) return fail(Kind::Kubeconfig, std::move(read_back).error());
  // The context is looked up under `name`, the name it was renamed to above.
  auto record = cluster_from_kubeconfig_context(*read_back, name, path);
  if (!record) return fail(Kind::Cluster, Error(record.error()));
  return FetchedCluster{std::move(*record), std::move(saved)};
}

}  // namespace

// Moving this object's old path into a local that dies at the end of the block removes the file it
// owned before it takes `other`'s path. `other` is left empty, so its destructor removes nothing.
// Self-assignment is skipped because it would remove the file that is being kept.
SavedKubeconfig& SavedKubeconfig::operator=(SavedKubeconfig&& other) noexcept {
  if (this != &other) {
    SavedKubeconfig dropped(std::move(*this));
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

// An empty path means nothing is owned: default-constructed, moved from, or after keep(). Removal
// errors are ignored.
SavedKubeconfig::~SavedKubeconfig() {
  if (m_path.empty()) return;
  std::error_code ignored;
  fs::remove(m_path, ignored);
}

FetchResult<FetchedCluster> fetch_kubeconfig_from_node(const FetchNode& node,
                                                       const FetchOptions& options,
                                                       const RunRemoteCommand& run) {
  log::info(k_fetch_log_target, "Fetching Kubernetes configuration from first master node...");
  log::info(k_fetch_log_target, "Fetching kubeconfig from {}@{}...", node.ssh_user, node.hostname);
  auto text = fetch_text(node, run);
  if (!text) return tl::unexpected(std::move(text).error());
  // The raw text is wiped right after parsing, whatever the result, and only the parsed document
  // carries on.
  auto parsed = kube::parse_kubeconfig_yaml(*text);
  secure_wipe(*text);
  if (!parsed) return fail(Kind::Yaml, std::move(parsed).error());
  kube::Kubeconfig doc = std::move(*parsed);
  // The check runs before any rewrite or write, so a refused document reaches neither the state
  // directory nor the operator's file.
  if (auto trusted = check_fetched_kubeconfig(doc); !trusted) {
    return fail(Kind::Cluster, Error(trusted.error()));
  }

  if (auto rewritten = rewrite_loopback_servers(doc, node.hostname); !rewritten) {
    return fail(Kind::Cluster, Error(rewritten.error()));
  }
  if (!doc.current_context) return fail(Kind::MissingCurrentContext, std::nullopt);
  const std::string current = *doc.current_context;
  log::info(k_fetch_log_target, "Fetched kubeconfig context: {}", current);
  // For example, a vm_name_prefix of "lab" turns context "default" into "lab". Without a prefix
  // the name stays "default".
  const std::string name = options.vm_name_prefix.value_or(current);
  // This lookup happens before the branch, and only the merge path uses its result.
  const auto found = find_existing_kubeconfig(options.where);

  if (!options.merge) return save_in_state_dir(std::move(doc), current, name, options.state_dir);
  auto record = merge_fetched_kubeconfig(std::move(doc), current, name, found, options.where);
  if (!record) return tl::unexpected(std::move(record).error());
  // A merged kubeconfig lives in the operator's file, so the record carries an empty
  // SavedKubeconfig that removes nothing when dropped.
  return FetchedCluster{std::move(*record), SavedKubeconfig()};
}

}  // namespace tessaly
