/*
 * Indexes a bundle forest into a flat graph, checks it for cycles, orders bundles for installation
 * and estimates their install time. Every traversal is iterative: `for_each_bundle` uses an
 * explicit pre-order stack, and `walk_from` is a depth-first walk with three-state marks. That
 * walk serves both the cycle passes, which stop on the first back edge, and the selection, which
 * collects positions in post-order so that prerequisites come first. The time estimates are
 * computed in 128-bit arithmetic and clamped to 64 bits.
 */
#include "commons/executors/tasks/product/catalogue/graph.h"

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace tessaly::catalogue {
namespace {

constexpr std::uint64_t k_max_estimate_seconds = std::numeric_limits<std::uint64_t>::max();

// Estimates are computed wide and clamped, so that they saturate instead of wrapping.
__extension__ using WideSeconds = unsigned __int128;

std::uint64_t clamp_seconds(WideSeconds value) {
  return value > k_max_estimate_seconds ? k_max_estimate_seconds
                                        : static_cast<std::uint64_t>(value);
}

// The positions an edge of `position` leads to, in walk order: the parent (when `with_parent`),
// then the dependencies that the graph holds.
std::vector<std::size_t> graph_edges_of(const BundleGraph& graph, std::size_t position,
                                        bool with_parent) {
  // Targets are looked up by id through `positions`, so a repeated id leads to its first position
  // and unknown ids add no edge.
  std::vector<std::size_t> edges;
  const BundleDeployer& bundle = *graph.bundles[position];
  if (with_parent) {
    if (auto parent = graph.parents.find(bundle.id); parent != graph.parents.end()) {
      if (auto at = bundle_in_catalogue(graph, parent->second)) edges.push_back(*at);
    }
  }
  for (const Uuid& dependency : bundle.dependencies) {
    if (auto at = bundle_in_catalogue(graph, dependency)) edges.push_back(*at);
  }
  return edges;
}

enum class WalkMark : std::uint8_t { None, OnPath, Done };

// A depth-first walk from `start` over graph_edges_of: a position already marked is not entered
// again; meeting one on the current path calls `on_path(position)`, and the walk stops when that
// returns true; `done(position)` is called in post-order. Returns whether the walk stopped.
template <typename OnPath, typename Done>
bool walk_from(const BundleGraph& graph, std::size_t start, bool with_parent,
               std::vector<WalkMark>& marks, const OnPath& on_path, const Done& done) {
  // A frame's edges are computed once when it is pushed; `next` is the index of the edge to try
  // next.
  struct Frame {
    std::size_t position;
    std::vector<std::size_t> edges;
    std::size_t next = 0;
  };
  // A marked start is a no-op, which lets callers loop over every position while sharing one marks
  // vector.
  if (marks[start] != WalkMark::None) return false;
  std::vector<Frame> stack;
  marks[start] = WalkMark::OnPath;
  stack.push_back({start, graph_edges_of(graph, start, with_parent)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    // With all edges tried the position is finished, so `done` sees positions in post-order.
    if (top.next == top.edges.size()) {
      marks[top.position] = WalkMark::Done;
      done(top.position);
      stack.pop_back();
      continue;
    }
    const std::size_t to = top.edges[top.next++];
    // A target still on the path is a back edge. If `on_path` declines to stop, the next line
    // skips it because it is marked.
    if (marks[to] == WalkMark::OnPath && on_path(to)) return true;
    // Finished positions are skipped, so across walks that share marks each position is entered at
    // most once.
    if (marks[to] != WalkMark::None) continue;
    marks[to] = WalkMark::OnPath;
    stack.push_back({to, graph_edges_of(graph, to, with_parent)});
  }
  return false;
}

// The first position met again on its own path, walking from every position in graph order.
std::optional<BundleDependencyError> first_graph_cycle(const BundleGraph& graph, bool with_parent) {
  // Marks are shared by all starts. For example, with A→B→A and A first, the walk marks A, then B,
  // then meets A on the path and reports A.
  std::vector<WalkMark> marks(graph.bundles.size(), WalkMark::None);
  std::optional<BundleDependencyError> cycle;
  const auto found = [&](std::size_t position) {
    cycle = BundleDependencyError::circular_dependency(graph.bundles[position]->id);
    return true;
  };
  for (std::size_t start = 0; start < graph.bundles.size(); ++start) {
    if (walk_from(graph, start, with_parent, marks, found, [](std::size_t) {})) break;
  }
  return cycle;
}

}  // namespace

// Pushing in reverse makes the first element pop first. For example, with [A, B] and a child C
// under A, the stack goes [B, A], then [B, C], and the visit order is A, C, B.
void for_each_bundle(
    std::span<const BundleDeployer> list,
    const std::function<void(const BundleDeployer&, const BundleDeployer*)>& visit) {
  std::vector<std::pair<const BundleDeployer*, const BundleDeployer*>> stack;
  for (auto it = list.rbegin(); it != list.rend(); ++it) stack.emplace_back(&*it, nullptr);
  while (!stack.empty()) {
    const auto [bundle, parent] = stack.back();
    stack.pop_back();
    visit(*bundle, parent);
    for (auto it = bundle->children.rbegin(); it != bundle->children.rend(); ++it) {
      stack.emplace_back(&*it, bundle);
    }
  }
}

BundleGraph index_bundles(std::span<const BundleDeployer> list) {
  BundleGraph graph;
  for_each_bundle(list, [&](const BundleDeployer& bundle, const BundleDeployer* parent) {
    // `try_emplace` keeps the first position of a repeated id, while the `else` branch points it
    // at the record met later.
    auto [at, added] = graph.positions.try_emplace(bundle.id, graph.bundles.size());
    if (added) {
      graph.bundles.push_back(&bundle);
    } else {
      graph.bundles[at->second] = &bundle;
    }
    if (parent != nullptr) graph.parents.insert_or_assign(bundle.id, parent->id);
  });
  return graph;
}

tl::expected<BundleGraph, BundleDependencyError> resolve_bundle_graph(
    std::span<const BundleDeployer> list) {
  BundleGraph graph = index_bundles(list);
  // The dependencies-only pass runs first, so a pure dependency cycle is reported as that pass
  // finds it, before parent edges can add paths. Each pass starts with fresh marks.
  for (const bool with_parent : {false, true}) {
    if (auto cycle = first_graph_cycle(graph, with_parent)) return tl::unexpected(*cycle);
  }
  return graph;
}

std::optional<std::size_t> bundle_in_catalogue(const BundleGraph& graph, const Uuid& id) {
  const auto found = graph.positions.find(id);
  if (found == graph.positions.end()) return std::nullopt;
  return found->second;
}

std::vector<Uuid> wanted_bundle_ids(const std::set<Uuid>& installed_modules,
                                    std::span<const Uuid> listed) {
  // The set removes duplicates and sorts, which gives the byte order of the result.
  std::set<Uuid> wanted = installed_modules;
  wanted.insert(listed.begin(), listed.end());
  return {wanted.begin(), wanted.end()};
}

std::vector<const BundleDeployer*> select_bundles_to_install(const BundleGraph& graph,
                                                             std::span<const Uuid> wanted) {
  // The marks are shared by every call below, so a bundle already selected is not added again.
  std::vector<WalkMark> marks(graph.bundles.size(), WalkMark::None);
  std::vector<const BundleDeployer*> selection;
  // Each bundle after its parent and its dependencies; an edge back onto the path is skipped.
  const auto add_with_prerequisites = [&](std::size_t start) {
    walk_from(
        graph, start, true, marks, [](std::size_t) { return false; },
        [&](std::size_t position) { selection.push_back(graph.bundles[position]); });
  };

  for (std::size_t position = 0; position < graph.bundles.size(); ++position) {
    if (graph.bundles[position]->system) add_with_prerequisites(position);
  }
  if (!wanted.empty()) {
    const std::unordered_set<Uuid> wanted_set(wanted.begin(), wanted.end());
    // Wanted bundles are taken in graph order, not in the order of `wanted`.
    for (std::size_t position = 0; position < graph.bundles.size(); ++position) {
      if (wanted_set.contains(graph.bundles[position]->id)) add_with_prerequisites(position);
    }
  }
  return selection;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The 128-bit sum of two 64-bit values cannot overflow before the clamp.
  return clamp_seconds(WideSeconds{a} + b);
}

std::uint64_t estimate_bundle_seconds(const BundleDeployer& bundle,
                                      const std::optional<DeployedReleases>& deployed) {
  // Only the bundle's own charts count; its children are estimated separately.
  const std::uint64_t charts = bundle.charts.size();
  std::uint64_t installed = 0;
  if (deployed && charts > 0) {
    for (const Chart& chart : bundle.charts) {
      const std::string release = fmt::format("{}-{}", chart.name, chart.version);
      const std::string& where =
          chart.namespace_name ? *chart.namespace_name : bundle.namespace_name;
      if (deployed->contains({release, where})) ++installed;
    }
  }
  // `installed` counts a subset of the charts, so this cannot underflow.
  const std::uint64_t to_install = charts - installed;
  if (bundle.forecast) {
    const std::uint64_t forecast = *bundle.forecast;
    // Avoids dividing by zero below.
    if (charts == 0) return forecast;
    // At most the forecast itself, so only the sum can overflow.
    const auto share = static_cast<std::uint64_t>(WideSeconds{forecast} * to_install / charts);
    return clamp_seconds(WideSeconds{share} + WideSeconds{5} * installed);
  }
  // For example, 2 uninstalled charts and 1 operator give 360 + 0 + 90 + 60 = 510.
  return clamp_seconds(WideSeconds{180} * to_install + WideSeconds{5} * installed +
                       WideSeconds{90} * bundle.operators.size() + 60);
}

std::vector<const Chart*> collect_bundle_charts(std::span<const BundleDeployer> list) {
  std::vector<const Chart*> charts;
  for_each_bundle(list, [&](const BundleDeployer& bundle, const BundleDeployer*) {
    for (const Chart& chart : bundle.charts) charts.push_back(&chart);
  });
  return charts;
}

}  // namespace tessaly::catalogue
