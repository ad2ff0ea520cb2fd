// Loading the catalogue: a file that does not parse is named with where its name came from, as a
// file that cannot be read is; the embedded catalogue has no file to name.

#include <gtest/gtest.h>

#include <fstream>

#include "commons/executors/tasks/product/bundle/bundle.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

using catalogue::CatalogueSources;

TEST(LoadBundleCatalogue, AParseErrorNamesTheFileAndItsSource) {
  const testing::TempTree tree;
  const auto broken = tree.path() / "broken.yaml";
  const auto good = tree.path() / "good.yaml";
  std::ofstream(broken) << "bundles:\n  - 42\n";
  std::ofstream(good) << "bundles: []\n";
  const std::string reader_error =
      "bundles[0]: invalid type: integer `42`, expected struct BundleDeployer at line 2 column 5";

  const struct {
    CatalogueSources sources;
    std::string expected;
  } cases[] = {
      {{broken, good.native(), ""}, reader_error + ": '" + broken.native() + "' (from --bundle)"},
      {{std::nullopt, broken.native(), ""},
       reader_error + ": '" + broken.native() + "' (from INSTALLER_BUNDLE)"},
      {{std::nullopt, std::nullopt, "bundles:\n  - 42\n"}, reader_error},
  };
  for (const auto& c : cases) {
    const auto loaded = load_bundle_catalogue(c.sources);
    ASSERT_FALSE(loaded) << c.expected;
    EXPECT_EQ(loaded.error().message(), c.expected);
  }
  EXPECT_TRUE(load_bundle_catalogue(CatalogueSources{good, std::nullopt, ""}));
}

}  // namespace
}  // namespace tessaly
