#include <gtest/gtest.h>

#include "commons/installer/run_installation.h"

namespace tessaly {
namespace {

// Listed ids in list order, repetitions kept, nested bundles found, unknown ids skipped; of two
// bundles with one id the first met counts.
TEST(TelemetryBundlesTest, ListedBundlesByIdAtAnyDepth) {
  auto document = parse_bundle_catalogue(R"(bundles:
  - {id: 00000000-0000-0000-0000-000000000001, name: Top, version: '1', namespace: n,
     description: d, children: [{id: 00000000-0000-0000-0000-000000000002, name: Kid,
     version: '2', namespace: n, description: d}]}
  - {id: 00000000-0000-0000-0000-000000000001, name: Again, version: '9', namespace: n,
     description: d}
)");
  ASSERT_TRUE(document) << document.error().message();
  const auto id = [](char digit) {
    return Uuid::parse("00000000-0000-0000-0000-00000000000" + std::string(1, digit)).value();
  };
  const config::BundleInput products{{id('2'), id('7'), id('1'), id('2')}, nullptr};
  EXPECT_EQ(telemetry_bundles(products, *document),
            (std::vector<TelemetryBundle>{{"Kid", "2"}, {"Top", "1"}, {"Kid", "2"}}));
}

}  // namespace
}  // namespace tessaly
