/*
 * Shared kubeconfig text for the kube tests and a helper that writes it to a file. k_rich includes
 * clusters, users of several credential kinds (token with impersonation, auth-provider, exec
 * plugin, certificate paths with basic auth), contexts and top-level sections. It also has quoted
 * values, an IPv6 server and a server path prefix. write_text creates or truncates the file and
 * writes the text as given.
 */
#pragma once
// Kubeconfig texts and file helpers shared by the kube tests.

#include <filesystem>
#include <fstream>
#include <string_view>

namespace tessaly::kube::test {

// Every level carries a key the model does not know; texts that look like other types.
inline constexpr std::string_view k_rich = R"(apiVersion: v1
kind: Config
clusters:
- name: prod
  cluster:
    server: https://10.0.0.1:6443/prefix
    certificate-authority-data: Zm9v
    tls-server-name: api.internal
    proxy-url: http://proxy:3128
    disable-compression: true
    unknown-cluster-key: {a: [1, 2]}
    extensions:
    - name: client.authentication.k8s.io/exec
      extension: {audience: x, size: 5}
      extension-extra: kept
  entry-extra: 1
- name: "yes"
  cluster:
    server: https://[fd00::5]:6443
    insecure-skip-tls-verify: true
    certificate-authority: ca.pem
users:
- name: admin
  user:
    token: "123"
    as: someone
    as-groups: [g1, g2]
    as-uid: "42"
    extensions:
    - name: ext
      extension: {k: v}
- name: oidc
  user:
    auth-provider:
      name: oidc
      config: {id-token: abc, client-id: c}
- name: plugin
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: ./bin/get-token
      args: [--x, "1"]
      env:
      - name: FOO
        value: bar
      interactiveMode: Never
      provideClusterInfo: true
      installHint: install it
- name: cert
  user:
    client-certificate: certs/c.pem
    client-key: /abs/k.pem
    username: u
    password: "0x10"
contexts:
- name: main
  context:
    cluster: prod
    user: admin
    namespace: kube-system
    extensions:
    - name: e
      extension: 3
    context-extra: null
- name: other
  context: {cluster: "yes", user: plugin}
current-context: main
preferences:
  colors: true
extensions:
- name: top
  extension: [1]
top-level-extra: {b: c}
)";

// Binary mode keeps the newlines exactly as they are in text, with no platform translation.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace tessaly::kube::test
