// Reads, validates and writes back a generated configuration of about 1 MB (thousands of
// k8s_installation nodes and a large custom_values), and parses the same text into libyaml's raw
// events. Prints both medians and their ratio (goal: at most 3).

#include <yaml.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/timing.h"
#include "commons/config/validation.h"
#include "commons/config/yaml/config_yaml.h"

namespace {

// Builds the text from 2500 custom_values entries and 2 × 2000 nodes, which gives the file size
// the header states.
std::string generate() {
  std::string out =
      "settings:\n  name: bench\n  env: prod\n  global: {hostname: platform.example.com}\n"
      "  kube_config:\n    name: c\n    server_url: https://api:6443\n"
      "    auth_method: !KubeconfigFile {path: /root/.kube/config}\n  custom_values:\n";
  // Entries vary their numbers and mix plain and quoted scalars, so the reader meets several
  // scalar styles.
  for (int i = 0; i < 2500; ++i) {
    out += fmt::format(
        "    service{}:\n      image: registry.example.com/team/service-{}:1.{}.0\n"
        "      replicas: {}\n      ratio: {}.25\n      enabled: {}\n"
        "      labels: [app, tier-{}, 'quoted {}']\n",
        i, i, i % 50, i % 7, i % 3, i % 2 == 0 ? "true" : "false", i % 4, i);
  }
  out += "infrastructure:\n  type: k8s_installation\n  kuberenetes_cluster:\n";
  // Both node lists get the same 2000 host names; ssh_port cycles through 22, 23 and 24.
  for (const char* list : {"control_plane_nodes", "worker_nodes"}) {
    out += fmt::format("    {}:\n", list);
    for (int i = 0; i < 2000; ++i) {
      out += fmt::format(
          "    - hostname: node-{}.cluster.example.com\n      ssh_port: {}\n"
          "      ssh_user: ubuntu\n      authentication: ~/.ssh/node_{}\n",
          i, 22 + i % 3, i);
    }
  }
  // The remaining top-level sections close the document.
  out +=
      "products:\n  bundles_to_install: [6ba7b810-9dad-11d1-80b4-00c04fd430c8]\n"
      "  values: {platform: {replicas: 3, domain: example.com}}\n"
      "cert_manager: {type: http01, email: ops@example.com}\n";
  return out;
}

// Returns false, after a line on stderr, when reading or writing fails. The validation results
// feed only the final check.
bool load_and_write(const std::string& text) {
  auto config = tessaly::config::config_from_yaml_str(text);
  if (!config) {
    std::fprintf(stderr, "read failed: %s\n", config.error().chain().c_str());
    return false;
  }
  const auto errors = tessaly::config::cluster_credentials_config_errors(*config);
  const auto kube = tessaly::config::kubeconfig_setup_config_errors(*config);
  // The bundle lookup callback always returns ok, so that check runs without a real catalogue.
  const auto bundle =
      tessaly::config::bundle_field_config_errors(*config, [](auto&&...) { return tessaly::ok(); });
  auto written = tessaly::config::serialize_config(*config);
  if (!written) {
    std::fprintf(stderr, "write failed: %s\n", written.error().chain().c_str());
    return false;
  }
  // The result depends on the written text and on all three error counts, so every step's output
  // is used.
  return !written->empty() && errors.size() + kube.size() + bundle.size() < 1000000;
}

// Pulls libyaml events one by one up to the stream end, building nothing from them. Returns false
// on a parse error.
bool raw_parse(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  bool ok = true;
  while (true) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) {
      ok = false;
      break;
    }
    // The event type is read before yaml_event_delete frees the event.
    const bool done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (done) {
      break;
    }
  }
  // The parser is released whether the loop ended on an error or at the stream end.
  yaml_parser_delete(&parser);
  return ok;
}

// The median time of `runs` calls of `fn`; ends the program when a call fails.
template <typename F>
double median_ms(int runs, F&& fn) {
  // Wraps the shared median_ms for calls that return success. The first failure exits with status
  // 1, so a broken run prints no figures.
  return tessaly::bench::median_ms(runs, [&] {
    if (!fn()) {
      std::exit(1);
    }
  });
}

}  // namespace

int main() {
  const std::string text = generate();
  constexpr int k_runs = 15;
  const double ours = median_ms(k_runs, [&] { return load_and_write(text); });
  const double raw = median_ms(k_runs, [&] { return raw_parse(text); });
  // The two halves apart, for locating a regression.
  const auto config = tessaly::config::config_from_yaml_str(text).value();
  const double read = median_ms(
      k_runs, [&] { return static_cast<bool>(tessaly::config::config_from_yaml_str(text)); });
  const double write = median_ms(
      k_runs, [&] { return static_cast<bool>(tessaly::config::serialize_config(config)); });
  std::printf("config_size: %zu bytes\n", text.size());
  std::printf("read_validate_write_median: %.2f ms\n", ours);
  std::printf("read_median: %.2f ms\n", read);
  std::printf("write_median: %.2f ms\n", write);
  std::printf("libyaml_event_parse_median: %.2f ms\n", raw);
  // This is the combined read, validate and write time over the raw event parse of the same text.
  std::printf("ratio: %.2f\n", ours / raw);
  return 0;
}
