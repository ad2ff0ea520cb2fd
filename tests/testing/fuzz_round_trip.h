#pragma once
// The oracle of the reader fuzz targets: a text the reader accepts is written, read back to an
// equal value, and written again to the same text. Any break traps with the text that broke it.

#include <cstdio>
#include <string_view>

namespace tessaly::test {

[[noreturn]] inline void fuzz_fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

// `read(text)` and `write(value)` return expected-like results whose errors have `chain()`.
// With `write_may_fail`, an accepted value that has no written form ends the check quietly.
template <typename Read, typename Write>
void check_round_trip(std::string_view text, const Read& read, const Write& write,
                      bool write_may_fail) {
  const auto value = read(text);
  if (!value) {
    return;
  }
  const auto written = write(*value);
  if (!written) {
    if (write_may_fail) return;
    fuzz_fail("an accepted value does not write", written.error().chain());
  }
  const auto back = read(*written);
  if (!back) {
    fuzz_fail("the written text does not read", back.error().chain());
  }
  if (!(*back == *value)) {
    fuzz_fail("the text read back differs", *written);
  }
  const auto again = write(*back);
  if (!again || *again != *written) {
    fuzz_fail("the second writing differs", *written);
  }
}

}  // namespace tessaly::test
