// The fetch error, where the operator's kubeconfig is found, and the rewrite of the fetched
// kubeconfig's loopback server addresses.
#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/env.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_loopback_markers[] = {"127.0.0.1:6443", "localhost:6443"};

// stat follows links, so a link counts only when its target exists. Any stat failure, permission
// included, counts as absent.
bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A DNS name: labels of letters, digits and inner hyphens, 1 to 63 characters each.
bool is_host_name(std::string_view host) {
  // 253 characters is the length limit for a whole DNS name.
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  char previous = '.';
  for (const char c : host) {
    if (c == '.') {
      // This rejects an empty label (a leading dot or two dots in a row) and a label ending in a
      // hyphen. A leading hyphen is already refused because the hyphen branch needs label > 0.
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c == '-' && label > 0)) {
      if (++label > 63) return false;
    } else {
      return false;
    }
    previous = c;
  }
  // Rejects a trailing hyphen or dot, so "example.com." fails.
  return previous != '-' && previous != '.';
}

// The URL's host part for `host`: an IPv4 address or a host name as it is, an IPv6 address in
// brackets with a zone's "%" written "%25"; none for anything else.
std::optional<std::string> url_host(std::string_view host) {
  // inet_pton needs NUL-terminated text. The buffer is sized for an in6_addr, which also fits an
  // IPv4 address.
  const std::string text(host);
  unsigned char buffer[sizeof(struct in6_addr)];
  if (::inet_pton(AF_INET, text.c_str(), buffer) == 1) return text;
  // For example, "fe80::1%eth0" splits into address "fe80::1" and zone "eth0", giving
  // "[fe80::1%25eth0]". With no '%', substr(0, npos) keeps the whole text.
  const auto percent = text.find('%');
  const std::string address = text.substr(0, percent);
  if (::inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
    if (percent == std::string::npos) return "[" + address + "]";
    const std::string zone = text.substr(percent + 1);
    // The zone must itself pass is_host_name, so a trailing '%' or a zone holding '/' or ':'
    // yields none.
    if (zone.empty() || !is_host_name(zone)) return std::nullopt;
    return "[" + address + "%25" + zone + "]";
  }
  if (is_host_name(host)) return text;
  return std::nullopt;
}

bool names_loopback(std::string_view server) {
  for (const auto marker : k_loopback_markers) {
    if (server.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Cluster shows only its cause's message; every other kind shows fixed text and leaves the cause
// to chain(). The return after the switch covers values outside the enum.
std::string FetchKubeconfigError::display() const {
  switch (kind) {
    case Kind::IoError:
      return "I/O error";
    case Kind::Yaml:
      return "Kubeconfig YAML parse/serialize error";
    case Kind::Kubeconfig:
      return "Kubeconfig error";
    case Kind::MissingCurrentContext:
      return "No current context found in fetched kubeconfig";
    case Kind::Cluster:
      return cause ? cause->message() : std::string();
  }
  return {};
}

std::string FetchKubeconfigError::debug_string() const {
  // Indexed by the enum's underlying value, so this list must keep the order of Kind's
  // declaration.
  static constexpr std::string_view k_names[] = {"IoError", "Yaml", "Kubeconfig",
                                                 "MissingCurrentContext", "Cluster"};
  const auto name = k_names[static_cast<std::size_t>(kind)];
  if (!cause) return std::string(name);
  return fmt::format("{}({})", name, cause->chain());
}

// A Cluster cause is passed through unchanged. Any other error becomes its display text over the
// cause, or a plain error when there is no cause, as for MissingCurrentContext.
Error fetch_error_into_general_error(FetchKubeconfigError error) {
  if (error.kind == FetchKubeconfigError::Kind::Cluster && error.cause) {
    return std::move(*error.cause);
  }
  std::string display = error.display();
  if (!error.cause) return Error(std::move(display));
  return std::move(*error.cause).context(std::move(display));
}

KubeconfigLocations KubeconfigLocations::from_environment() {
  KubeconfigLocations where;
  if (const char* value = std::getenv("KUBECONFIG_PATH"); value != nullptr) {
    where.kubeconfig_path_env = value;
  }
  where.home = home_dir();
  return where;
}

std::optional<fs::path> find_existing_kubeconfig(const KubeconfigLocations& where) {
  // The variable wins only when something exists at its path. An unset or dangling KUBECONFIG_PATH
  // falls through to the home directory.
  if (where.kubeconfig_path_env && exists_following_links(*where.kubeconfig_path_env)) {
    return fs::path(*where.kubeconfig_path_env);
  }
  if (where.home) {
    fs::path path = *where.home / ".kube" / "config";
    if (exists_following_links(path)) return path;
  }
  return std::nullopt;
}

cluster::ClusterResult<void> rewrite_loopback_servers(kube::Kubeconfig& doc,
                                                      std::string_view host) {
  // The replacement is built once and only when needed. A document with no loopback server never
  // validates `host`, and a bad host fails at the first match before any server is assigned, so
  // the document is left unchanged.
  std::optional<std::string> replacement;
  for (auto& cluster : doc.clusters) {
    // Clusters without details or without a server are skipped.
    if (!cluster.cluster || !cluster.cluster->server || !names_loopback(*cluster.cluster->server)) {
      continue;
    }
    if (!replacement) {
      const auto shown_host = url_host(host);
      if (!shown_host) {
        return tl::unexpected(
            cluster::ClusterError::invalid_server_url(fmt::format("https://{}:6443", host)));
      }
      replacement = fmt::format("https://{}:6443", *shown_host);
    }
    cluster.cluster->server = *replacement;
  }
  return {};
}

}  // namespace tessaly
