// Parses and evaluates a typical transform over 1,000 installed modules and prints the medians.
#include <cstdio>
#include <vector>

#include "common/timing.h"
#include "platform/cel/cel.h"

namespace {

constexpr const char* k_transform =
    "data.installedModules.map(m, has(m.version) ? {'name': m.name, 'version': m.version} "
    ": {'name': m.name, 'version': 'latest'}).filter(e, e.name.startsWith('mod'))";

}  // namespace

int main() {
  using namespace tessaly;
  using bench::median;
  using bench::time_us;
  // Only modules with an even index get a version, so the transform takes both branches of its
  // conditional. The "enabled" field is never read by the transform.
  nlohmann::json modules = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    nlohmann::json m = {{"name", "module-" + std::to_string(i)}, {"enabled", i % 3 != 0}};
    if (i % 2 == 0) m["version"] = "1." + std::to_string(i);
    modules.push_back(m);
  }
  nlohmann::json data = {{"installedModules", modules}};
  cel::Context ctx;
  if (!ctx.add_json_variable("data", data)) return 1;

  constexpr int k_runs = 200;
  std::vector<double> parse, evaluate, convert, total;
  std::size_t sink = 0;
  for (int run = 0; run < k_runs; ++run) {
    double t0 = 0, t1 = 0, t2 = 0;
    std::optional<cel::Program> program;
    // The program is compiled anew on each run, so parsing is sampled 200 times like evaluation.
    t0 = time_us([&] { program.emplace(*cel::Program::compile(k_transform)); });
    tl::expected<cel::Value, cel::EvalError> value;
    t1 = time_us([&] { value = program->evaluate(ctx); });
    if (!value) return 1;
    t2 = time_us([&] { sink += cel::to_json(*value)->size(); });
    parse.push_back(t0);
    evaluate.push_back(t1);
    convert.push_back(t2);
    // Total is summed per run; its median need not equal the sum of the three phase medians.
    total.push_back(t0 + t1 + t2);
  }
  std::printf("parse_median: %.2f us\n", median(parse));
  std::printf("evaluate_median: %.2f us\n", median(evaluate));
  std::printf("to_json_median: %.2f us\n", median(convert));
  std::printf("transform_median: %.2f us\n", median(total));
  std::printf("modules: %zu count\n", sink / k_runs);
  return 0;
}
