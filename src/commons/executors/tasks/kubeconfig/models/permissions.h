#pragma once
// The permission preflight: asks the API server, one SelfSubjectAccessReview per resource kind
// and verb, whether the client's identity may do what the installation needs.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kube/kube_client.h"
#include "support/result.h"

namespace tessaly::kubeconfig {

inline constexpr std::string_view k_permissions_log_target =
    "installer_commons::executors::tasks::kubeconfig::models::permissions";

// One required resource kind: every verb must be allowed on `resource` of `api_group` ("" for
// the core group) in all namespaces.
struct RequiredPermission {
  std::string api_group;
  std::string resource;
  std::vector<std::string> verbs;

  static RequiredPermission core(std::string_view resource, std::vector<std::string> verbs);
  static RequiredPermission grouped(std::string_view api_group, std::string_view resource,
                                    std::vector<std::string> verbs);
  friend bool operator==(const RequiredPermission&, const RequiredPermission&) = default;
};

// The 29 resource kinds the installation needs, in their fixed order (133 verbs in all).
std::vector<RequiredPermission> required_permissions();

// Sends all the reviews at once over `client` and logs, in the order the kinds complete,
// "  ✓ {group}/{resource}: Permissions granted" or "  ✗ {group}/{resource}: Missing permissions"
// (group as stored, so core kinds show nothing before the slash); a reply without a status is a
// denial. True when every kind was granted. The first review that fails logs a debug and a warn
// line, abandons every other review at once (no further line) and is returned unchanged; a stop
// request abandons them too.
Result<bool> check_required_permissions(const kube::KubeClient& client, std::stop_token stop = {});

}  // namespace tessaly::kubeconfig
