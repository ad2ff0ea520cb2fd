// libFuzzer target: parses arbitrary text as a URL. A text that parses must serialise to a text
// that parses to the same URL and serialises the same again; any crash or break is a bug.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/url.h"
#include "support/result.h"
#include "testing/fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessaly::url::Url;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tessaly::test::check_round_trip(
      text, [](std::string_view input) { return Url::parse(input); },
      [](const Url& url) { return tessaly::Result<std::string>(url.href()); },
      /*write_may_fail=*/false);
  return 0;
}
