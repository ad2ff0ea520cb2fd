// libFuzzer target: parses, evaluates and converts arbitrary input. Input with a newline binds
// the text before it as JSON `data` and uses the rest as the expression.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/cel/cel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace tessaly;
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  cel::Context ctx;
  std::size_t nl = input.find('\n');
  if (nl != std::string_view::npos) {
    auto data = nlohmann::json::parse(input.substr(0, nl), nullptr, false);
    if (!data.is_discarded() && ctx.add_json_variable("data", data)) {
      input.remove_prefix(nl + 1);
    }
  }
  auto program = cel::Program::compile(input);
  if (!program) return 0;
  auto value = program->evaluate(ctx);
  if (value) (void)cel::to_json(*value);
  return 0;
}
