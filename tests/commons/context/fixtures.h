/*
 * Supplies the values the run-state tests share: a fixed UTC instant that tests can offset, a UUID
 * helper that assumes valid input, and a Meta with every State record filled. Its texts include a
 * multi-line preflight message and the user "true" and key path "22", which are shaped like a
 * boolean and a number.
 */
#pragma once
// Shared values of the run-state tests: a fixed instant and one fully populated Meta.

#include <chrono>

#include "commons/context/meta.h"

namespace tessaly::testing {

// 2026-12-13T10:00:00Z plus `extra`.
inline SysNanos instant(std::chrono::nanoseconds extra = {}) {
  using namespace std::chrono;
  // Midnight of the date plus ten hours, then extra, so tests can build distinct nearby instants.
  return SysNanos(sys_days(year{2026} / December / 13)) + 10h + extra;
}

inline Uuid uuid(std::string_view text) { return *Uuid::parse(text); }

// Every record present: a context-less kubeconfig, a multi-line message, two fingerprints.
inline Meta full_meta() {
  using config::KubernetesAuthMethod;
  Meta meta;
  meta.status = RunStatus::Failed;
  // 120 ms past the fixed instant, so sub-second precision is present.
  meta.modified_at = instant(std::chrono::milliseconds(120));
  State& s = meta.data;
  s.vms = std::vector<ProvisionedVM>{{"k8s-master-0", "10.0.0.11", VMRole::Master},
                                     {"k8s-worker-0", "10.0.0.21", VMRole::Worker}};
  s.credentials = ClusterCredentials{
      {{"10.0.0.11", 22, "ubuntu", PrivateKeyPath{"/home/operator/.ssh/id_ed25519"}}},
      {{"10.0.0.21", 2222, "true", PrivateKeyPath{"22"}}}};
  s.preflight = PreflightResults{
      false, false, {{"dns", "DNS resolution", false, true, "lookup failed:\n  no such host\n"}},
      0,     1,     1,
      0};
  s.kubernetes_cluster =
      config::KubernetesCluster{"prod", "https://10.0.0.11:6443",
                                KubernetesAuthMethod{KubernetesAuthMethod::KubeconfigFile{
                                    "/home/operator/.kube/config", std::nullopt, nullptr}}};
  s.kube_api_address = "10.0.0.10";
  s.rke2_cloud_init_enabled = true;
  s.vm_config = config::VMConfig{};
  s.merge_with_existing_kubeconfig = false;
  s.installed_modules = {uuid("c0ffee00-0000-4000-8000-000000000002"),
                         uuid("0badcafe-0000-4000-8000-000000000001")};
  // Each fingerprint is 64 characters of one repeated letter, giving two distinct values.
  meta.completed_steps_hashes = {{"vm", std::string(64, 'a')}, {"k8s", std::string(64, 'b')}};
  return meta;
}

}  // namespace tessaly::testing
