// libFuzzer target for the YAML layer. Any text: reading never crashes; a text read as a free-form
// value writes, reads back equal, and writes the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fixture.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/read.h"
#include "platform/yaml/value.h"

namespace yaml = tessaly::yaml;

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "oracle failed: %s\n", what);
    std::abort();
  }
}

// Writes `value`; reads the text back with `read`; the second writing must give the same text.
template <typename T, typename Write, typename ReadFn>
void round_trip(const T& value, Write write, ReadFn read) {
  yaml::Emitter first;
  write(first, value);
  const auto text = first.finish();
  if (!text) {
    // Escapes can name code points that are not valid UTF-8 text (lone surrogates).
    check(text.error().message().rfind("text contains invalid UTF-8", 0) == 0, "write failed");
    return;
  }
  const auto again = yaml::read_document<T>(*text, read);
  check(again.has_value(), "written text does not read back");
  check(*again == value, "read-back value differs");
  yaml::Emitter second;
  write(second, *again);
  check(second.finish().value() == *text, "second writing differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)fixture::read_root(text);
  if (const auto value = yaml::read_document<yaml::YamlValue>(text, yaml::read_yaml_value)) {
    round_trip(
        *value, [](yaml::Emitter& out, const yaml::YamlValue& v) { out.value(v); },
        yaml::read_yaml_value);
  }
  if (const auto json = yaml::read_document<nlohmann::json>(text, yaml::read_json_value)) {
    round_trip(
        *json, [](yaml::Emitter& out, const nlohmann::json& v) { out.json(v); },
        yaml::read_json_value);
  }
  return 0;
}
