// Renders a generated catalogue-sized YAML text (about 300 KB, a few hundred expressions) and
// parses the same text with the YAML layer; prints the best time of several runs of each and
// their ratio (render / parse).

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "common/timing.h"
#include "platform/template/template.h"
#if TESSALY_BENCH_WITH_YAML
#include "platform/yaml/read.h"
#include "platform/yaml/value.h"
#endif

namespace {

// Twenty runs per measurement; only the fastest one is kept.
constexpr int k_runs = 20;

// The best wall time of `k_runs` calls of `run`, in milliseconds; stops at the first failure.
template <typename F>
double best_ms(F&& run) {
  // Starts huge so that the first sample always wins; a return of -1 marks failure, and main
  // checks for a value below zero.
  double best = 1e300;
  for (int i = 0; i < k_runs; ++i) {
    const tessaly::bench::Stopwatch watch;
    if (!run()) return -1;
    best = std::min(best, watch.ms());
  }
  return best;
}

// A catalogue-like YAML text: bundles of charts whose values refer to the catalogue's values.
std::string make_catalogue(std::size_t target_bytes, std::size_t& expressions) {
  std::string text = "bundles:\n";
  expressions = 0;
  // Bundles are added until the text reaches the target, so it ends slightly past 300 KB; each
  // bundle adds four expressions, because only charts 0 and 2 get the two-expression ingress
  // block.
  for (std::size_t bundle = 0; text.size() < target_bytes; ++bundle) {
    text += fmt::format(
        "- name: bundle-{}\n  description: Generated bundle number {} with "
        "several charts and plain configuration text\n  charts:\n",
        bundle, bundle);
    for (std::size_t chart = 0; chart < 4; ++chart) {
      // In fmt, "{{{{" prints "{{", so the helm line reads '{{ .Values.global.image }}'; that
      // syntax does not match the bracket delimiters set in main, so it should pass through as
      // plain text.
      text += fmt::format(
          "  - name: chart-{0}-{1}\n    namespace: ns-{0}\n    version: 1.{1}.0\n"
          "    values:\n      image:\n        repository: registry.example.org/team/chart-{1}\n"
          "        tag: v1.{1}.{0}\n        pullPolicy: IfNotPresent\n"
          "      resources:\n        limits:\n          cpu: 500m\n          memory: 512Mi\n"
          "        requests:\n          cpu: 100m\n          memory: 128Mi\n"
          "      helm: '{{{{ .Values.global.image }}}}'\n",
          bundle, chart);
      if (chart % 2 == 0) {
        text +=
            "      ingress:\n        host: '[[ values.global.hostname ]]'\n"
            "        url: 'https://[[ values.global.hostname ~ \"/\" ~ values.path ]]'\n";
        expressions += 2;
      }
    }
  }
  // The values block comes last, and the render context in main mirrors it.
  text += "values:\n  global:\n    hostname: example.org\n  path: app\n";
  return text;
}

}  // namespace

int main() {
  std::size_t expressions = 0;
  const std::string text = make_catalogue(300 * 1024, expressions);
  // Supplies values.global.hostname and values.path, the only names the generated expressions
  // read.
  const nlohmann::json context = {
      {"values", {{"global", {{"hostname", "example.org"}}}, {"path", "app"}}}};
  tessaly::tmpl::Settings settings;
  // Template code is marked only by these bracket pairs, so the brace text in the catalogue is not
  // template code.
  settings.syntax = {"[[", "]]", "[%", "%]", "[#", "#]"};

  std::size_t output_size = 0;
  // Each timed run both compiles and renders, so the render figure includes compile time.
  double render_ms = best_ms([&] {
    auto compiled = tessaly::tmpl::Template::compile(text, settings);
    if (!compiled) {
      std::fprintf(stderr, "%s\n", compiled.error().message().c_str());
      return false;
    }
    auto rendered = compiled->render(context);
    if (!rendered) {
      std::fprintf(stderr, "%s\n", rendered.error().message().c_str());
      return false;
    }
    // Holds the output size from the last successful run.
    output_size = rendered->size();
    return true;
  });
  if (render_ms < 0) return 1;
  fmt::print("input: {} bytes\n", text.size());
  fmt::print("expressions: {} count\n", expressions);
  fmt::print("output: {} bytes\n", output_size);
  fmt::print("render: {:.3f} ms\n", render_ms);
#if TESSALY_BENCH_WITH_YAML
  // Parses the same text into a free-form JSON value; this part exists only when the build defines
  // TESSALY_BENCH_WITH_YAML.
  double parse_ms = best_ms([&] {
    auto parsed = tessaly::yaml::read_document<nlohmann::json>(
        text, [](tessaly::yaml::Reader& reader, tessaly::yaml::Node node) {
          return tessaly::yaml::read_json_value(reader, node);
        });
    if (!parsed) std::fprintf(stderr, "%s\n", parsed.error().to_error().chain().c_str());
    return parsed.has_value();
  });
  if (parse_ms < 0) return 1;
  fmt::print("parse: {:.3f} ms\n", parse_ms);
  // A value above 1 means rendering took longer than parsing.
  fmt::print("ratio: {:.3f}\n", render_ms / parse_ms);
#endif
  return 0;
}
