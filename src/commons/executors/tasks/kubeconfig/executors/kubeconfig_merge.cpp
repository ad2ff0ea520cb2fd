// Merging a fetched kubeconfig into the operator's one, and the document operations it uses.
#include <string>
#include <utility>

#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "support/crypto.h"
#include "support/files.h"
#include "support/log.h"
#include "support/secret.h"
#include "support/shown_name.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Unambiguous bytes for the credentials digest: every value is marked present ('+') or absent
// ('-') and texts are length-prefixed, so an absent value, an empty one and a shifted boundary
// all encode differently.
class CredentialsEncoder {
 public:
  // Not copyable, and wiped on destruction, because m_bytes holds revealed passwords, tokens and
  // key data.
  CredentialsEncoder() = default;
  CredentialsEncoder(const CredentialsEncoder&) = delete;
  CredentialsEncoder& operator=(const CredentialsEncoder&) = delete;
  ~CredentialsEncoder() { secure_wipe(m_bytes); }

  // For example, "abc" appends "3:abc" and an empty text appends "0:", so no value can run into
  // the next field.
  void text(std::string_view value) {
    m_bytes += std::to_string(value.size());
    m_bytes += ':';
    m_bytes += value;
  }
  void present(bool is_present) { m_bytes += is_present ? '+' : '-'; }
  void opt(const std::optional<std::string>& value) {
    present(value.has_value());
    if (value) text(*value);
  }
  void opt(const std::optional<SecretString>& value) {
    present(value.has_value());
    if (value) text(value->reveal());
  }
  void opt(const std::optional<bool>& value) {
    present(value.has_value());
    if (value) m_bytes += *value ? 't' : 'f';
  }
  // The count comes first, so ["a","b"] encodes as "+1:21:a1:b" and ["ab"] as "+1:12:ab".
  void opt(const std::optional<std::vector<std::string>>& values) {
    present(values.has_value());
    if (!values) return;
    text(std::to_string(values->size()));
    for (const auto& value : *values) text(value);
  }

  // Field order is part of the encoding, and both fingerprints being compared must use the same
  // order. disable-compression and extensions are not encoded, so differences in them do not stop
  // a match.
  void cluster(const kube::ClusterDetails& c) {
    opt(c.server);
    opt(c.certificate_authority);
    opt(c.certificate_authority_data);
    opt(c.proxy_url);
    opt(c.tls_server_name);
    opt(c.insecure_skip_tls_verify);
  }

  void user(const kube::UserDetails& u) {
    opt(u.username);
    opt(u.password);
    opt(u.token);
    opt(u.token_file);
    opt(u.client_certificate);
    opt(u.client_certificate_data);
    opt(u.client_key);
    opt(u.client_key_data);
    opt(u.as);
    opt(u.as_groups);
    // auth-provider is encoded as its name plus a present/absent marker for its config.
    present(u.auth_provider.has_value());
    if (u.auth_provider) {
      text(u.auth_provider->name);
      present(u.auth_provider->config.has_value());
      if (u.auth_provider->config) {
        // A std::map: its pairs come sorted by key whatever the file's order.
        text(std::to_string(u.auth_provider->config->size()));
        for (const auto& [key, value] : *u.auth_provider->config) {
          text(key);
          text(value.reveal());
        }
      }
    }
    present(u.exec.has_value());
    if (u.exec) exec(*u.exec);
  }

  std::string digest() const { return sha256_hex(m_bytes); }

 private:
  // Environment entries are encoded as name/value pairs in list order, so the same variables in
  // another order give another digest.
  void exec(const kube::ExecConfig& e) {
    opt(e.api_version);
    opt(e.command);
    opt(e.args);
    present(e.env.has_value());
    if (e.env) {
      text(std::to_string(e.env->size()));
      for (const auto& entry : *e.env) {
        text(entry.name);
        text(entry.value);
      }
    }
    opt(e.interactive_mode);
    opt(e.provide_cluster_info);
  }

  std::string m_bytes;
};

FetchKubeconfigError fetch_error(FetchKubeconfigError::Kind kind, Error cause) {
  return FetchKubeconfigError{kind, std::move(cause)};
}

tl::unexpected<FetchKubeconfigError> fail(FetchKubeconfigError::Kind kind, Error cause) {
  return tl::unexpected(fetch_error(kind, std::move(cause)));
}

// The record of `context` in the file at `path`, read back after writing or for reuse.
FetchResult<config::KubernetesCluster> record_from_file(const fs::path& path,
                                                        std::string_view context) {
  // A read failure is reported as Kubeconfig and a missing context, cluster or server as Cluster.
  auto doc = kube::read_kubeconfig_file(path);
  if (!doc) return fail(FetchKubeconfigError::Kind::Kubeconfig, std::move(doc).error());
  auto record = cluster_from_kubeconfig_context(*doc, context, path);
  if (!record) return fail(FetchKubeconfigError::Kind::Cluster, Error(record.error()));
  return std::move(*record);
}

}  // namespace

// A name is taken when any context, cluster or user has it, because the rename gives all three the
// same name. With "lab" and "lab-1" taken, the result is "lab-2"; each suffix is added to `base`,
// not stacked. A null doc returns `base`.
std::string unique_context_name(std::string_view base, const kube::Kubeconfig* doc) {
  const auto taken = [doc](const std::string& name) {
    return doc != nullptr &&
           (kube::find_context(*doc, name) != nullptr ||
            kube::find_cluster(*doc, name) != nullptr || kube::find_user(*doc, name) != nullptr);
  };
  std::string candidate(base);
  for (std::size_t n = 1; taken(candidate); ++n) {
    candidate = fmt::format("{}-{}", base, n);
  }
  return candidate;
}

std::optional<std::string> credentials_fingerprint(const kube::Kubeconfig& doc,
                                                   std::string_view context) {
  // Neither the context's name nor its cluster and user names are encoded. The same server and
  // credentials under different names therefore match.
  const auto* ctx = kube::find_context(doc, context);
  if (ctx == nullptr || !ctx->context) return std::nullopt;
  const auto* cluster = kube::find_cluster(doc, ctx->context->cluster);
  if (cluster == nullptr || !cluster->cluster) return std::nullopt;
  CredentialsEncoder encoder;
  encoder.cluster(*cluster->cluster);
  // A context with no user, or naming a missing user or a user without details, encodes the same
  // single '-' marker.
  const kube::NamedUser* user =
      ctx->context->user ? kube::find_user(doc, *ctx->context->user) : nullptr;
  const bool has_user = user != nullptr && user->user.has_value();
  encoder.present(has_user);
  if (has_user) encoder.user(*user->user);
  return encoder.digest();
}

std::optional<std::string> find_identical_credentials_context(const kube::Kubeconfig& existing,
                                                              const kube::Kubeconfig& fetched,
                                                              std::string_view fetched_context) {
  // A fetched context with no fingerprint never matches. Existing contexts are tried in file order
  // and the first match wins.
  const auto wanted = credentials_fingerprint(fetched, fetched_context);
  if (!wanted) return std::nullopt;
  for (const auto& ctx : existing.contexts) {
    // A context with no fingerprint yields none, and none never equals the engaged `wanted`.
    if (credentials_fingerprint(existing, ctx.name) == wanted) return ctx.name;
  }
  return std::nullopt;
}

void rename_kubeconfig_entries(kube::Kubeconfig& doc, std::string_view from, std::string_view to) {
  if (from == to) return;
  // Matching is on the whole, exact name, so renaming "lab" leaves "lab-1" untouched.
  const auto rename = [from, to](std::string& text) {
    if (text == from) text = std::string(to);
  };
  if (doc.current_context) rename(*doc.current_context);
  for (auto& cluster : doc.clusters) rename(cluster.name);
  for (auto& user : doc.users) rename(user.name);
  for (auto& ctx : doc.contexts) {
    rename(ctx.name);
    if (!ctx.context) continue;
    rename(ctx.context->cluster);
    if (ctx.context->user) rename(*ctx.context->user);
  }
}

// The record takes both its name and its context from `context`, and its server_url is copied from
// the file's cluster.
cluster::ClusterResult<config::KubernetesCluster> cluster_from_kubeconfig_context(
    const kube::Kubeconfig& doc, std::string_view context, const fs::path& path) {
  const auto invalid = [](std::string why) {
    return tl::unexpected(cluster::ClusterError::invalid_kubeconfig(std::move(why)));
  };
  const auto* ctx = kube::find_context(doc, context);
  if (ctx == nullptr) return invalid(fmt::format("context '{}' not found", context));
  if (!ctx->context) return invalid(fmt::format("context '{}' has no context details", context));
  const std::string& cluster_name = ctx->context->cluster;
  const auto* cluster = kube::find_cluster(doc, cluster_name);
  if (cluster == nullptr) return invalid(fmt::format("cluster '{}' not found", cluster_name));
  if (!cluster->cluster) {
    return invalid(fmt::format("cluster '{}' has no cluster details", cluster_name));
  }
  if (!cluster->cluster->server) {
    return invalid(fmt::format("cluster '{}' has no server URL", cluster_name));
  }
  return config::KubernetesCluster{
      .name = std::string(context),
      .server_url = *cluster->cluster->server,
      .auth_method = {config::KubernetesAuthMethod::KubeconfigFile{
          .path = path, .context = std::string(context), .temp_file = nullptr}}};
}

FetchResult<config::KubernetesCluster> merge_fetched_kubeconfig(
    kube::Kubeconfig fetched, std::string_view current, std::string_view name,
    const std::optional<fs::path>& found, const KubeconfigLocations& where) {
  using MergeKind = FetchKubeconfigError::Kind;
  // The target is the found file, else home/.kube/config, else the literal path "~/.kube/config"
  // as written.
  const fs::path target = found        ? *found
                          : where.home ? *where.home / ".kube" / "config"
                                       : fs::path("~/.kube/config");
  std::optional<kube::Kubeconfig> existing;
  if (found) {
    log::info(k_fetch_log_target, "Merging with existing kubeconfig at: {}",
              shown_name(target.native()));
    // The raw file text is wiped right after parsing, whatever the result.
    auto text = read_file(target);
    if (!text) return fail(MergeKind::IoError, std::move(text).error());
    auto doc = kube::parse_kubeconfig_yaml(*text);
    secure_wipe(*text);
    if (!doc) {
      return fail(MergeKind::Yaml,
                  std::move(doc).error().context(
                      fmt::format("Failed to read kubeconfig '{}'", shown_name(target.native()))));
    }
    // The reuse check runs before any renaming, comparing the fetched context under its original
    // name `current`. A hit returns the existing file's record and writes nothing.
    if (auto same = find_identical_credentials_context(*doc, fetched, current)) {
      log::info(k_fetch_log_target,
                "Existing kubeconfig already contains identical credentials; reusing context '{}' "
                "instead of creating a duplicate",
                *same);
      return record_from_file(target, *same);
    }
    existing = std::move(*doc);
  }

  // Only the existing document can hold clashing names. When no file was found, `name` is used as
  // it is.
  const std::string unique = unique_context_name(name, existing ? &*existing : nullptr);
  log::info(k_fetch_log_target, "Using kubeconfig context name: {}", unique);
  rename_kubeconfig_entries(fetched, current, unique);

  kube::Kubeconfig combined;
  if (existing) {
    // This fingerprint, taken under the new name before merging, is the reference the merged
    // document must still produce.
    const auto fetched_credentials = credentials_fingerprint(fetched, unique);
    auto merged = kube::merge_kubeconfigs(std::move(*existing), fetched);
    if (!merged) return fail(MergeKind::Kubeconfig, std::move(merged).error());
    // A fetched context whose cluster or user carries another name than the context can meet
    // an operator's entry of that name, which the merge keeps in its place.
    if (credentials_fingerprint(*merged, unique) != fetched_credentials) {
      // For example, fetched context "default" using cluster "local" is renamed to "lab", but the
      // cluster keeps the name "local" because only names equal to `current` are renamed. If the
      // operator already has a "local", the merged fingerprint differs and nothing is written.
      return fail(
          MergeKind::Kubeconfig,
          Error::format("context '{}' would not use the fetched cluster credentials", unique));
    }
    combined = std::move(*merged);
  } else {
    // With no existing document, the fetched one is written alone, after its parent directory is
    // created.
    if (auto made = create_private_directories(target.parent_path()); !made) {
      return fail(MergeKind::IoError, std::move(made).error());
    }
    combined = std::move(fetched);
  }

  auto text = kube::write_kubeconfig_yaml(combined);
  if (!text) return fail(MergeKind::Yaml, std::move(text).error());
  auto written = write_file_atomic(target, *text, 0600, ExistingMode::Keep);
  // Wiped after the write attempt, whether or not it succeeded.
  secure_wipe(*text);
  if (!written) return fail(MergeKind::IoError, std::move(written).error());
  log::info(k_fetch_log_target, "✓ Kubernetes configuration saved to: {}",
            shown_name(target.native()));
  // The returned record is read back from the file just written, so it reflects what is on disk.
  return record_from_file(target, unique);
}

}  // namespace tessaly
