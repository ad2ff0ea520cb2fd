#pragma once
// The run state file meta.yaml: Meta (status, time, run data, step fingerprints), RunStatus and
// State, with the document's writer and reader.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/config.h"
#include "commons/config/infrastructure.h"
#include "commons/config/kubernetes_cluster.h"
#include "commons/context/records.h"
#include "support/result.h"
#include "support/time.h"
#include "support/uuid.h"

namespace tessaly {

enum class RunStatus : std::uint8_t { InProgress, Completed, Failed };

// "in_progress", "completed", "failed".
std::string_view run_status_name(RunStatus status);

// The run data. Every optional field may be absent; an absent list differs from an empty one.
struct State {
  std::optional<std::vector<ProvisionedVM>> vms;
  std::optional<ClusterCredentials> credentials;
  std::optional<PreflightResults> preflight;
  std::optional<config::KubernetesCluster> kubernetes_cluster;
  std::optional<std::string> kube_api_address;
  std::optional<bool> rke2_cloud_init_enabled;
  std::optional<config::VMConfig> vm_config;
  std::optional<bool> merge_with_existing_kubeconfig;
  std::set<Uuid> installed_modules;

  friend bool operator==(const State&, const State&) = default;
};

// Step id ("vm", "k8s", …) to the fingerprint of the configuration it completed with.
using StepHashes = std::map<std::string, std::string>;

struct Meta {
  RunStatus status = RunStatus::InProgress;
  SysNanos modified_at{};
  State data;
  StepHashes completed_steps_hashes;
  // In memory only: the store's load fills it from config.yaml; never written to meta.yaml.
  std::optional<config::Config> config;

  friend bool operator==(const Meta&, const Meta&) = default;
};

// Renders the document of meta.yaml: block style, no document markers, absent fields and empty
// collections left out (`data: {}` when nothing is present). Fails with the writer's error
// (a Password, a path that is not UTF-8); nothing partial is returned.
Result<std::string> meta_to_yaml(const Meta& meta);
Result<std::string> meta_to_yaml(RunStatus status, SysNanos modified_at, const State& data,
                                 const StepHashes& completed_steps_hashes);

// Reads exactly one document into a Meta (its config left empty). Errors carry the key path,
// line and column: "data.vms[0].role: unknown variant `master`, … at line 5 column 11".
Result<Meta> meta_from_yaml(std::string_view text);

}  // namespace tessaly
