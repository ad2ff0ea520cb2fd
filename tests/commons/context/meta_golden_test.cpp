// The exact bytes of meta.yaml beyond the full document: the other cluster auth methods (a
// kubeconfig context, a client certificate), absent records left out against empty ones
// written, and the key path with a number-shaped name.

#include <gtest/gtest.h>

#include "commons/context/fixtures.h"
#include "commons/context/meta.h"

namespace tessaly {
namespace {

using config::KubernetesAuthMethod;
using testing::instant;

// Builds a completed meta with only a cluster set, so the cases differ only in their auth method
// and the written text shows just that block.
Meta with_cluster(KubernetesAuthMethod auth) {
  Meta meta;
  meta.status = RunStatus::Completed;
  meta.modified_at = instant();
  meta.data.kubernetes_cluster =
      config::KubernetesCluster{"c", "https://api:6443", std::move(auth)};
  return meta;
}

// Sets every optional record to a present but empty value. The expected text writes each one out
// (vms: [], zero counts, kube_api_address: '') instead of leaving it out, as happens for an absent
// record.
Meta empty_records() {
  Meta meta;
  meta.modified_at = instant();
  meta.data.vms.emplace();
  meta.data.credentials.emplace();
  meta.data.preflight.emplace();
  meta.data.rke2_cloud_init_enabled = false;
  meta.data.kube_api_address = "";
  return meta;
}

// Credentials without a cluster, using edge values. Port 65535 is the largest u16. The
// number-shaped user "1" is written quoted so that it reads back as text. An empty key path is
// written as ''. A zero count appears in vm_config.
Meta nodes_without_cluster() {
  Meta meta;
  meta.status = RunStatus::Failed;
  meta.modified_at = instant();
  meta.data.credentials = ClusterCredentials{
      {{"cp-1", 22, "root", PrivateKeyPath{"/keys/id"}}, {"cp-2", 65535, "1", PrivateKeyPath{""}}},
      {}};
  meta.data.vm_config = config::VMConfig{0, 7, "x", "y", "z"};
  meta.data.installed_modules = {testing::uuid("0badcafe-0000-4000-8000-000000000001")};
  return meta;
}

// A set kubeconfig context is written under the path; in the full document an unset one is written
// as context: null instead.
TEST(MetaGolden, WrittenBytes) {
  const struct {
    std::string_view name;
    Meta meta;
    std::string_view expected;
  } cases[] = {
      {"kubeconfig with context",
       with_cluster(KubernetesAuthMethod{
           KubernetesAuthMethod::KubeconfigFile{"/k/config", "admin@prod", nullptr}}),
       R"(status: completed
modified_at: 2026-12-13T10:00:00Z
data:
  kubernetes_cluster:
    name: c
    server_url: https://api:6443
    auth_method: !KubeconfigFile
      path: /k/config
      context: admin@prod
)"},
      {"client certificate",
       with_cluster(KubernetesAuthMethod{
           KubernetesAuthMethod::ClientCertificate{"https://api:6443", "/pki/c", "/pki/k"}}),
       R"(status: completed
modified_at: 2026-12-13T10:00:00Z
data:
  kubernetes_cluster:
    name: c
    server_url: https://api:6443
    auth_method: !ClientCertificate
      server_url: https://api:6443
      client_cert: /pki/c
      client_key: /pki/k
)"},
      {"empty records", empty_records(),
       R"(status: in_progress
modified_at: 2026-12-13T10:00:00Z
data:
  vms: []
  credentials:
    control_plane_nodes: []
    worker_nodes: []
  preflight:
    all_critical_passed: false
    all_passed: false
    checks: []
    passed_count: 0
    failed_count: 0
    critical_failures: 0
    warnings: 0
  kube_api_address: ''
  rke2_cloud_init_enabled: false
)"},
      {"nodes without cluster", nodes_without_cluster(),
       R"(status: failed
modified_at: 2026-12-13T10:00:00Z
data:
  credentials:
    control_plane_nodes:
    - hostname: cp-1
      ssh_port: 22
      ssh_user: root
      authentication: /keys/id
    - hostname: cp-2
      ssh_port: 65535
      ssh_user: '1'
      authentication: ''
    worker_nodes: []
  vm_config:
    master_count: 0
    worker_count: 7
    master_flavor: x
    worker_flavor: y
    vm_name_prefix: z
  installed_modules:
  - 0badcafe-0000-4000-8000-000000000001
)"},
  };
  // Comparing the whole text pins the key order and the scalar quoting, not only that the document
  // reads back.
  for (const auto& c : cases) {
    const Result<std::string> text = meta_to_yaml(c.meta);
    // ASSERT, because dereferencing a failed Result below would be invalid; the message names the
    // case and the error chain.
    ASSERT_TRUE(text) << c.name << ": " << text.error().chain();
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessaly
