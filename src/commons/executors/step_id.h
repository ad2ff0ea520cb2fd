#pragma once
// Step ids derived from display names.

#include <string>
#include <string_view>

namespace tessaly {

// The display name in snake case. Words break at every byte that is not an ASCII letter or digit;
// inside a run of letters and digits a word also starts at an upper-case letter or a digit after a
// lower-case letter, and at an upper-case letter after an upper-case letter when a lower-case
// letter follows it. Words are lower-cased and joined with "_": "Validate provisioned VMs" gives
// "validate_provisioned_v_ms", "Provision Kubernetes cluster (RKE2)" gives
// "provision_kubernetes_cluster_rke2".
std::string to_snake_case(std::string_view display_name);

}  // namespace tessaly
