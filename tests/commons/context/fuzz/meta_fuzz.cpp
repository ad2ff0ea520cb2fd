// Fuzz target of the meta.yaml reader, with the write/read/write oracle. Some accepted values have
// no written form (a kubeconfig password, a path that is not UTF-8); those end quietly.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commons/context/meta.h"
#include "testing/fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessaly::test::check_round_trip(
      std::string_view(reinterpret_cast<const char*>(data), size),
      [](std::string_view text) { return tessaly::meta_from_yaml(text); },
      [](const tessaly::Meta& meta) { return tessaly::meta_to_yaml(meta); },
      /*write_may_fail=*/true);
  return 0;
}
