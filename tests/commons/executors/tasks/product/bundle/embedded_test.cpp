// The embedded catalogue as the step sees it: it renders with a host name, passes the checks and
// plans and estimates as its counts say.

#include <gtest/gtest.h>

#include "commons/executors/tasks/product/bundle/step_fixture.h"
#include "commons/executors/tasks/product/catalogue/bundle_json.h"
#include "commons/executors/tasks/product/catalogue/render.h"

namespace tessaly {
namespace {

using namespace bundle_testing;

// This is the bundle id the plan below expects as the second step's identifier.
const Uuid k_observability = Uuid::parse("331241a9-82f1-4ec0-9ee5-7012853d452f").value();

// Parses the catalogue compiled into the binary, the same text the product_labels test searches.
Bundle embedded_catalogue() { return parsed(std::string(catalogue::embedded_bundle_catalogue())); }

// Counts overlapping matches too, since each search restarts one character past the previous match
// start. For example, "aaa" with "aa" gives 2.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// After rendering, no "[[" template markers may remain. The host name must appear the pinned
// number of times, and rendering neither adds nor drops bundles. Without a host name, rendering
// fails with an undefined-value error for values.global.hostname. rfind(..., 0) == 0 tests that
// prefix.
TEST(EmbeddedCatalogueStepTest, RendersWithAHostName) {
  const Bundle catalogue = embedded_catalogue();
  auto rendered = catalogue::render_bundle_catalogue(catalogue, "platform.example.com");
  ASSERT_TRUE(rendered) << rendered.error().message();
  const std::string bundles = catalogue::bundle_to_json(rendered->bundles).dump();
  EXPECT_EQ(bundles.find("[["), std::string::npos);
  EXPECT_EQ(occurrences(bundles, "platform.example.com"), 242u);
  EXPECT_EQ(rendered->bundles.size(), catalogue.bundles.size());

  auto without_host = catalogue::render_bundle_catalogue(catalogue, std::nullopt);
  ASSERT_FALSE(without_host);
  EXPECT_EQ(without_host.error().message().rfind(
                "undefined value: `values.global.hostname` (in <string>:", 0),
            0u)
      << without_host.error().message();
}

// This configuration selects only the observability bundle and supplies what Platform Core needs:
// a host name, DNS-01 cert_manager credentials and SMTP values. validate returning nullopt means
// no findings. The plan lists Platform Core first and then the selected bundle, each with its
// pinned estimate.
TEST(EmbeddedCatalogueStepTest, ChecksPlanAndEstimate) {
  const Bundle catalogue = embedded_catalogue();
  config::Config config;
  config.settings.global = config::GlobalApplicationValues{"platform.example.com"};
  config.products = config::BundleInput{{k_observability}, nullptr};
  // Platform Core, always installed, issues certificates and sends mail.
  config::CertManagerInput::Dns01 dns01;
  dns01.credentials = {{"token", "t"}};
  config.cert_manager = config::CertManagerInput{dns01};
  config.platform_core = config::PlatformCoreApplicationValues{config::SmtpClientValues{}, {}};
  const InstallContext ctx = context_with(config);
  EXPECT_EQ(catalogue.validate(ctx), std::nullopt);
  EXPECT_EQ(catalogue.estimated_duration(ctx), 23'400u);
  const auto plan = catalogue.plan(ctx);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].description, "Installing Platform Core");
  EXPECT_EQ(plan[0].estimated_seconds, 2400u);
  // The whole PlannedStep is compared: the id as a string, the description and the seconds.
  EXPECT_EQ(plan[1], (PlannedStep{k_observability.to_string(), "Installing Observability", 3300}));
}

}  // namespace
}  // namespace tessaly
