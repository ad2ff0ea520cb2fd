// Fuzz target of the configuration reader. Oracle: every text the reader accepts is written,
// read back to an equal configuration, and written again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "commons/config/yaml/config_yaml.h"

#if !defined(__clang__)
// GCC's comparison tracing also reports floating-point comparisons, which libFuzzer does not use.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
#endif

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = config_from_yaml_str(text);
  if (!config) {
    return 0;
  }
  const auto written = serialize_config(*config);
  if (!written) {
    fail("an accepted configuration does not write", written.error().chain());
  }
  const auto back = config_from_yaml_str(*written);
  if (!back) {
    fail("the written text does not read", back.error().chain());
  }
  if (!(*back == *config)) {
    fail("the text read back differs", *written);
  }
  const auto again = serialize_config(*back);
  if (!again || *again != *written) {
    fail("the second writing differs", *written);
  }
  return 0;
}
