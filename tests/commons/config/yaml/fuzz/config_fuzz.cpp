// Fuzz target of the configuration reader, with the write/read/write oracle: every text the
// reader accepts must write, read back to an equal configuration, and write again the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commons/config/yaml/config_yaml.h"
#include "testing/fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly::config;
  tessaly::test::check_round_trip(
      std::string_view(reinterpret_cast<const char*>(data), size),
      [](std::string_view text) { return config_from_yaml_str(text); },
      [](const Config& config) { return serialize_config(config); },
      /*write_may_fail=*/false);
  return 0;
}
