// The bundle catalogue as the bundle step uses it. First a synthetic catalogue whose bundles form
// one dependency chain, loaded, rendered, resolved and ordered at 500 and at 5,000 bundles (the
// ratio of the two stays near 10 unless a step is quadratic). Then the embedded catalogue: load,
// render with a host name, resolve and order every bundle, against a plain YAML read of the same
// text; the last line is that ratio.

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/timing.h"
#include "commons/executors/tasks/product/bundle/bundle.h"
#include "commons/executors/tasks/product/catalogue/graph.h"
#include "commons/executors/tasks/product/catalogue/render.h"
#include "platform/yaml/read.h"
#include "platform/yaml/value.h"

namespace {

using namespace tessaly;

// Load, render, resolve and order every bundle of `text`; aborts on any failure.
void install_order(std::string_view text) {
  auto loaded =
      load_bundle_catalogue(catalogue::CatalogueSources{std::nullopt, std::nullopt, text});
  if (!loaded) {
    std::fprintf(stderr, "load: %s\n", loaded.error().message().c_str());
    std::abort();
  }
  auto rendered = catalogue::render_bundle_catalogue(*loaded, "platform.example.com");
  if (!rendered) {
    std::fprintf(stderr, "render: %s\n", rendered.error().message().c_str());
    std::abort();
  }
  auto graph = catalogue::resolve_bundle_graph(rendered->bundles);
  if (!graph) std::abort();
  std::vector<Uuid> wanted;
  for (const auto& bundle : rendered->bundles) wanted.push_back(bundle.id);
  if (catalogue::select_bundles_to_install(*graph, wanted).size() != rendered->bundles.size()) {
    std::abort();
  }
}

// `count` bundles, each depending on the next, each with one chart using the host name.
std::string chain_catalogue(int count) {
  std::string text = "bundles:\n";
  const auto id = [](int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); };
  for (int n = 0; n < count; ++n) {
    text += fmt::format(
        "- id: {}\n  name: b{}\n  version: 1.0.0\n  namespace: ns{}\n  description: d\n"
        "  resources: {{cpu: 100m, memory: 1Gi, storage: 1Gi}}\n"
        "  charts:\n  - name: c{}\n    version: 1.0.0\n    uri: oci://registry.example/c\n"
        "    values: {{host: 'app.[[ values.global.hostname ]]'}}\n",
        id(n), n, n, n);
    if (n + 1 < count) text += fmt::format("  dependencies: [{}]\n", id(n + 1));
  }
  return text + "values: {global: {hostname: ''}}\n";
}

}  // namespace

int main() {
  const std::string small = chain_catalogue(500);
  const std::string large = chain_catalogue(5000);
  const double small_ms = bench::median_ms(5, [&] { install_order(small); });
  const double large_ms = bench::median_ms(3, [&] { install_order(large); });
  std::printf("chain of 500: %.2f ms\n", small_ms);
  std::printf("chain of 5000: %.2f ms\n", large_ms);
  std::printf("chain ratio (5000 / 500, goal <= 12): %.3f\n", large_ms / small_ms);

  const std::string_view embedded = catalogue::embedded_bundle_catalogue();
  std::vector<double> ours;
  std::vector<double> plain;
  for (int i = 0; i < 30; ++i) {
    ours.push_back(bench::time_ms([&] { install_order(embedded); }));
    plain.push_back(bench::time_ms([&] {
      if (!yaml::read_document<nlohmann::json>(embedded, yaml::read_json_value)) std::abort();
    }));
  }
  bench::print_median_ratio({"embedded catalogue load+render+order", ours},
                            {"embedded catalogue YAML read", plain}, "ms", 3);
  return 0;
}
