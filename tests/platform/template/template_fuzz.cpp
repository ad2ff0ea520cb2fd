// libFuzzer target: compiles arbitrary text with one of three delimiter sets and renders it
// against a small context. Any crash, sanitizer report or hang is a bug; errors are expected.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/template/template.h"

namespace {

const nlohmann::json& context() {
  static const nlohmann::json value = nlohmann::json::parse(R"({
    "values": {"global": {"hostname": "example.org"}, "xs": [1, 2.5, "a", null, true],
               "m": {"b": 1, "a": [{"c": "d"}]}, "s": "h\u00e9llo", "n": -7,
               "big": 18446744073709551615},
    "bundles": [{"name": "core", "charts": []}]
  })");
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using tessaly::tmpl::Settings;
  using tessaly::tmpl::Syntax;
  Settings settings;
  switch (data[0] % 3) {
    case 0:
      settings.syntax = Syntax{"[[", "]]", "[%", "%]", "[#", "#]"};
      break;
    case 1:
      settings.syntax = Syntax{};
      break;
    default:
      settings.syntax = Syntax{"<%=", "%>", "<%", "%>", "<%#", "%>"};
      break;
  }
  // Smaller caps keep each run fast; the limits themselves are what is being exercised.
  settings.limits.max_range = 1000;
  settings.limits.max_output_bytes = 1 << 20;
  std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  auto compiled = tessaly::tmpl::Template::compile(source, settings);
  if (!compiled) {
    (void)compiled.error().message();
    return 0;
  }
  auto rendered = compiled->render(context());
  if (!rendered) (void)rendered.error().message();
  return 0;
}
