// libFuzzer target: reads arbitrary text as a bundle catalogue and renders an accepted one with a
// fixed host name. A catalogue without tag openers, in its text and in the texts read from it,
// must render, and to the same bundles and provider maps; any crash or break is a bug. A URL
// location's serialised form counts as no text of the author ("[ x" is written "[%20x"): it must
// come through unchanged whatever it holds. An escape may make an opener ("\x5B[" is "[["); such
// a text reads as one written plainly, so it is template text. Whatever the text, rendering gives
// what the written way (context written as YAML, rendered whole, read back) gives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/executors/tasks/product/catalogue/bundle_json.h"
#include "commons/executors/tasks/product/catalogue/document.h"
#include "commons/executors/tasks/product/catalogue/render.h"
#include "commons/executors/tasks/product/catalogue/written_render.h"
#include "testing/fuzz_round_trip.h"

namespace {

using tessaly::catalogue::BundleDocument;

bool has_tag_opener(std::string_view text) {
  for (std::string_view opener : {"[[", "[%", "[#"}) {
    if (text.find(opener) != std::string_view::npos) return true;
  }
  return false;
}

// The document with every URL location replaced by an empty local path.
void drop_urls(std::vector<tessaly::catalogue::BundleDeployer>& bundles) {
  using tessaly::catalogue::ChartLocation;
  const auto drop = [](ChartLocation& location) {
    if (!std::holds_alternative<tessaly::catalogue::Local>(location)) location = ChartLocation{};
  };
  for (auto& bundle : bundles) {
    for (auto& chart : bundle.charts) drop(chart.location);
    for (auto& op : bundle.operators) {
      if (auto* helm = std::get_if<tessaly::catalogue::Helm>(&op.method)) drop(helm->location);
    }
    drop_urls(bundle.children);
  }
}

bool read_texts_have_tag_opener(BundleDocument document, const std::optional<std::string>& host) {
  drop_urls(document.bundles);
  return has_tag_opener(tessaly::catalogue::catalogue_context(document, host).dump());
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json json_forms(const BundleDocument& document) {
  return {tessaly::catalogue::bundle_to_json(document.bundles),
          tessaly::catalogue::secret_providers_to_json(document.secret_providers),
          tessaly::catalogue::value_providers_to_json(document.value_providers)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = tessaly::catalogue::parse_bundle_document(text);
  if (!document) return 0;
  const std::optional<std::string> host = "fuzz.example.com";
  const auto rendered = tessaly::catalogue::render_bundle_catalogue(*document, host);
  const nlohmann::json forms = tessaly::catalogue::testing::rendered_forms(rendered);
  const nlohmann::json written = tessaly::catalogue::testing::rendered_forms(
      tessaly::catalogue::testing::render_written(*document, host));
  if (forms != written) {
    tessaly::test::fuzz_fail("rendering differs from the written way",
                             dump(forms) + "\n" + dump(written));
  }
  if (has_tag_opener(text) || read_texts_have_tag_opener(*document, host)) return 0;
  if (!rendered)
    tessaly::test::fuzz_fail("a text without tags does not render", rendered.error().chain());
  if (json_forms(*rendered) != json_forms(*document)) {
    tessaly::test::fuzz_fail("rendering changed the catalogue", json_forms(*rendered).dump());
  }
  return 0;
}
