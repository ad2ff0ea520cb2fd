// Reading a generated 1 MB YAML text: libyaml's raw event parse against our loading into the
// event array, and loading plus reading the whole text as a free-form value. Prints medians in
// milliseconds and, last, the ratio of the full read to the raw parse.

#include <yaml.h>

#include <cstdio>
#include <string>

#include "common/timing.h"
#include "platform/yaml/document.h"
#include "platform/yaml/read.h"
#include "platform/yaml/value.h"

namespace {

// The first half of the target size is flow mappings under custom_values; the rest is a node list
// with null (~) values and block scalars; with 1 << 20, the first loop stops at 524,288 bytes.
std::string generate(std::size_t target_size) {
  std::string text = "settings:\n  name: bench\n  env: prod\n  custom_values:\n";
  for (std::size_t i = 0; text.size() < target_size / 2; ++i) {
    text += "    key" + std::to_string(i) + ": {replicas: " + std::to_string(i % 7) +
            ", image: \"registry/app:" + std::to_string(i) + "\", ratio: 0." +
            std::to_string(i % 100) + ", enabled: true, tags: [a, b, c]}\n";
  }
  text += "nodes:\n";
  for (std::size_t i = 0; text.size() < target_size; ++i) {
    text += "  - hostname: node-" + std::to_string(i) +
            ".example.com\n    ssh_port: 22\n    ssh_user: ~\n    authentication: |\n      "
            "/keys/id_" +
            std::to_string(i) + "\n";
  }
  return text;
}

// Counts events up to and including STREAM_END; on a parse error it stops and returns the count so
// far.
std::size_t raw_parse(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  std::size_t events = 0;
  yaml_event_t event;
  while (yaml_parser_parse(&parser, &event) != 0) {
    const bool end = event.type == YAML_STREAM_END_EVENT;
    // Each event is freed as soon as its type is read, so memory use stays flat across the 1 MB
    // text.
    yaml_event_delete(&event);
    ++events;
    if (end) {
      break;
    }
  }
  yaml_parser_delete(&parser);
  return events;
}

}  // namespace

int main() {
  namespace yaml = tessaly::yaml;
  constexpr int k_runs = 15;
  // Each figure is the median of 15 timed calls.
  const auto median_ms = [](auto&& run) { return tessaly::bench::median_ms(k_runs, run); };
  const std::string text = generate(1 << 20);
  // Results are summed into sink and printed as a checksum, so none of the timed work can be
  // dropped as unused.
  std::size_t sink = 0;
  const double raw = median_ms([&] { sink += raw_parse(text); });
  // Counts the events that load_document stored, which is the event-array step without any
  // reading.
  const double load = median_ms([&] { sink += yaml::load_document(text).events().size(); });
  const double read = median_ms([&] {
    const auto value = yaml::read_document<yaml::YamlValue>(text, yaml::read_yaml_value);
    sink += value ? 1 : 0;
  });
  std::printf("text_size: %zu bytes\n", text.size());
  std::printf("raw_event_parse: %.2f ms\n", raw);
  std::printf("load_event_array: %.2f ms\n", load);
  std::printf("load_and_read_yaml_value: %.2f ms\n", read);
  std::printf("checksum: %zu\n", sink);
  // The full read divided by the raw libyaml parse, for example 30 ms / 10 ms = 3.00.
  std::printf("ratio: %.2f\n", read / raw);
  return 0;
}
