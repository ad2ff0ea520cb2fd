// Fuzz target of the meta.yaml reader. Oracle: every text the reader accepts and the writer can
// render reads back to an equal Meta, and renders again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "commons/context/meta.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto meta = meta_from_yaml(text);
  if (!meta) {
    return 0;
  }
  // Some accepted values have no written form (a kubeconfig password, a path that is not UTF-8).
  const auto written = meta_to_yaml(*meta);
  if (!written) {
    return 0;
  }
  const auto back = meta_from_yaml(*written);
  if (!back) {
    fail("the written text does not read", back.error().chain());
  }
  if (!(*back == *meta)) {
    fail("the text read back differs", *written);
  }
  const auto again = meta_to_yaml(*back);
  if (!again || *again != *written) {
    fail("the second writing differs", *written);
  }
  return 0;
}
