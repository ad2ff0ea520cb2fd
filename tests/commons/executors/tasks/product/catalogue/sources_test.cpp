// Choosing and reading the catalogue text: --bundle, then INSTALLER_BUNDLE (even empty), then the
// embedded text; no fallback after a failed read; the file and its source named in the error.

#include <gtest/gtest.h>

#include <fstream>

#include "commons/executors/tasks/product/catalogue/sources.h"
#include "testing/hostile_files.h"
#include "testing/temp_tree.h"

namespace {

using tessaly::catalogue::CatalogueSources;
using tessaly::catalogue::read_bundle_catalogue;

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CatalogueSources, TakesTheFirstSourceAndNeverFallsBack) {
  const tessaly::testing::TempTree tree;
  const auto good = tree.path() / "good.yaml";
  const auto other = tree.path() / "other.yaml";
  const auto missing = tree.path() / "missing.yaml";
  const auto latin1 = tree.path() / "latin1.yaml";
  const auto fifo = tree.path() / "fifo";
  write_bytes(good, "bundles: []\n");
  write_bytes(other, "bundles:\n");
  write_bytes(latin1, "bundles: []\n# caf\xe9\n");
  tessaly::testing::make_fifo(fifo);
  const std::string_view embedded = "embedded";

  const struct {
    std::optional<std::filesystem::path> override_path;
    std::optional<std::string> env_value;
    std::string expected;  // the text, or the error's full text
  } cases[] = {
      {std::nullopt, std::nullopt, "embedded"},
      {std::nullopt, good.native(), "bundles: []\n"},
      {other, good.native(), "bundles:\n"},
      {missing, good.native(),
       "No such file or directory: '" + missing.native() + "' (from --bundle)"},
      {std::nullopt, "", "No such file or directory: '' (from INSTALLER_BUNDLE)"},
      {std::nullopt, tree.path().native(),
       "Is a directory: '" + tree.path().native() + "' (from INSTALLER_BUNDLE)"},
      {latin1, std::nullopt,
       "stream did not contain valid UTF-8: '" + latin1.native() + "' (from --bundle)"},
      {std::nullopt, fifo.native(),
       "not a regular file (a FIFO): '" + fifo.native() + "' (from INSTALLER_BUNDLE)"},
      // The variable's value is a path as it stands: no home-directory expansion.
      {std::nullopt, "~/good.yaml",
       "No such file or directory: '~/good.yaml' (from INSTALLER_BUNDLE)"},
  };
  for (const auto& c : cases) {
    const auto read =
        read_bundle_catalogue(CatalogueSources{c.override_path, c.env_value, embedded});
    EXPECT_EQ(read ? read->text : read.error().chain(), c.expected)
        << c.override_path.value_or("-") << " " << c.env_value.value_or("-");
  }
}

}  // namespace
