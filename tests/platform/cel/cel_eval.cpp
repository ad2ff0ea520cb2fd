// cel_eval EXPR [DATA_JSON]: evaluates EXPR with `data` bound to DATA_JSON (default {}) and
// prints the result in a typed JSON form, exit 0; or {"error": "..."} with exit 1.
#include <cstdio>
#include <iostream>

#include "platform/cel/cel.h"
#include "typed_json.h"

namespace {

int fail(const std::string& message) {
  std::cout << nlohmann::json{{"error", message}}.dump() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: cel_eval EXPR [DATA_JSON]\n";
    return 2;
  }
  nlohmann::json data = nlohmann::json::object();
  if (argc == 3) {
    data = nlohmann::json::parse(argv[2], nullptr, false);
    if (data.is_discarded()) return fail("invalid DATA_JSON");
  }
  auto program = cel::Program::compile(argv[1]);
  if (!program) return fail(program.error().chain());
  cel::Context ctx;
  auto bound = ctx.add_json_variable("data", data);
  if (!bound) return fail("failed to bind CEL variable 'data': " + bound.error().chain());
  auto value = program->evaluate(ctx);
  if (!value) return fail(value.error().message);
  std::cout << cel::typed_json(*value).dump() << "\n";
  return 0;
}
