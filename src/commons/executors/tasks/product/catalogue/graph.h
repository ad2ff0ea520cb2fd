#pragma once
// The bundle graph of a catalogue: every bundle, nested ones included, in graph order (depth-first
// pre-order of the forest), with the parent of every nested bundle; the two cycle passes; the
// selection and installation order of a run; the time estimates. Every walk keeps its own stack,
// so a chain is bounded by the number of bundles, not by the thread's stack.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "commons/executors/tasks/product/catalogue/bundle_json.h"
#include "commons/executors/tasks/product/catalogue/bundle_record.h"

namespace tessaly::catalogue {

// Refers to the bundles of the list it was built from (copies none): valid only while that list
// lives unchanged. A repeated id keeps the position where it was first met and the record met
// last; `parents` holds the parent of its last nested occurrence (a later top-level occurrence
// leaves an earlier entry in place).
struct BundleGraph {
  std::vector<const BundleDeployer*> bundles;  // graph order
  std::unordered_map<Uuid, std::size_t> positions;
  std::unordered_map<Uuid, Uuid> parents;
};

// Calls `visit(bundle, parent)` for every bundle of the forest in pre-order (parent null at the
// top level).
void for_each_bundle(
    std::span<const BundleDeployer> list,
    const std::function<void(const BundleDeployer&, const BundleDeployer*)>& visit);

// The graph of `list` without the cycle passes.
BundleGraph index_bundles(std::span<const BundleDeployer> list);

// The graph of `list`, or `CircularDependency`: first the `dependencies` edges in graph order
// (A and B depending on each other, A first: A; a bundle listing itself: itself; ids missing from
// the graph are skipped), then the edges the selection follows, parent then dependencies (a
// bundle depending on its own descendant, a bundle nested under its own id), carrying the id met
// again on the walk's path.
tl::expected<BundleGraph, BundleDependencyError> resolve_bundle_graph(
    std::span<const BundleDeployer> list);

// The position of `id` in graph order, when the graph holds it.
std::optional<std::size_t> bundle_in_catalogue(const BundleGraph& graph, const Uuid& id);

// The ids wanted in a run: the installed ones and those the products section lists, each once
// (in byte order).
std::vector<Uuid> wanted_bundle_ids(const std::set<Uuid>& installed_modules,
                                    std::span<const Uuid> listed);

// The bundles to install, in order: first every system bundle in graph order, then (only when
// `wanted` is not empty) every wanted bundle in graph order, each after its parent and then its
// dependencies, each once. Ids missing from the graph are skipped. Ends on any graph (an edge
// back onto the current path is skipped); `resolve_bundle_graph` refuses such graphs.
std::vector<const BundleDeployer*> select_bundles_to_install(const BundleGraph& graph,
                                                             std::span<const Uuid> wanted);

// (release name, namespace) pairs of deployed Helm releases.
using DeployedReleases = std::set<std::pair<std::string, std::string>>;

// Seconds for one bundle (its own charts and operators). With a forecast F: F when it has no
// charts, else F × to_install ÷ charts + 5 × installed; without: 180 × to_install + 5 ×
// installed + 90 × operators + 60. A chart counts as installed when "{name}-{version}" in its
// namespace (else the bundle's) is among `deployed`. Saturates at 2^64 − 1.
std::uint64_t estimate_bundle_seconds(const BundleDeployer& bundle,
                                      const std::optional<DeployedReleases>& deployed);

// `a + b`, or 2^64 − 1 when that overflows.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The charts of the forest: each bundle's own charts in order, then its children's, recursively.
std::vector<const Chart*> collect_bundle_charts(std::span<const BundleDeployer> list);

}  // namespace tessaly::catalogue
