// Loading a `.env` of 200,000 variables: the parse, and the one pass that adds the variables to
// the environment, beside setting 20,000 of them one by one with setenv (each call scans the
// whole environment, so that way grows with the square of the count).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "cli/dotenv.h"
#include "common/timing.h"
#include "support/env.h"

namespace {

std::string dotenv_text(const char* prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += fmt::format("{}{}=value {}\n", prefix, i, i);
  return text;
}

}  // namespace

int main() {
  constexpr int k_count = 200000;
  constexpr int k_setenv_count = 20000;
  // One by one first, while the environment holds only what the bench started with.
  const auto few = tessaly::cli::parse_dotenv(dotenv_text("BENCH_B", k_setenv_count));
  const double one_by_one = tessaly::bench::time_ms([&] {
    for (const auto& [name, value] : few) ::setenv(name.c_str(), value.c_str(), 0);
  });

  const std::string text = dotenv_text("BENCH_A", k_count);
  std::size_t parsed = 0;
  const double parse =
      tessaly::bench::median_ms(5, [&] { parsed = tessaly::cli::parse_dotenv(text).size(); });
  const auto variables = tessaly::cli::parse_dotenv(text);
  const double apply = tessaly::bench::time_ms([&] { tessaly::add_unset_env_vars(variables); });
  if (parsed != k_count || std::getenv(fmt::format("BENCH_A{}", k_count - 1).c_str()) == nullptr) {
    std::fprintf(stderr, "the variables were not all loaded\n");
    return 1;
  }
  std::printf("dotenv_size: %zu bytes\n", text.size());
  std::printf("parse_200000_median: %.1f ms\n", parse);
  std::printf("add_unset_env_vars_200000: %.1f ms\n", apply);
  std::printf("setenv_one_by_one_20000: %.1f ms\n", one_by_one);
  return 0;
}
