#pragma once
// The admin kubeconfig RKE2 writes on a control-plane node, as the tests of the kubeconfig step
// serve it: cluster, context and user all named "default", that context current, the CA and the
// client certificate and key as data.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tessaly::testing {

// The `*_data` arguments are the Base64 texts written as they are.
inline std::string rke2_kubeconfig(std::string_view server, std::string_view ca_data,
                                   std::string_view cert_data, std::string_view key_data) {
  return fmt::format(R"(apiVersion: v1
clusters:
- cluster:
    certificate-authority-data: {}
    server: {}
  name: default
contexts:
- context:
    cluster: default
    user: default
  name: default
current-context: default
kind: Config
preferences: {{}}
users:
- name: default
  user:
    client-certificate-data: {}
    client-key-data: {}
)",
                     ca_data, server, cert_data, key_data);
}

}  // namespace tessaly::testing
