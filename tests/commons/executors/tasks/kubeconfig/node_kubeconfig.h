#pragma once
// The admin kubeconfig a cluster node serves, as the tests of the kubeconfig step use it:
// cluster, context and user all named "default".

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tessaly::test {

inline std::string node_kubeconfig(std::string_view server) {
  return fmt::format(R"(apiVersion: v1
clusters:
- cluster:
    certificate-authority-data: QUJD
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
    client-certificate-data: REVG
    client-key-data: R0hJ
)",
                     server);
}

}  // namespace tessaly::test
