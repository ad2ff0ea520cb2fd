// Runs every row of testdata/vectors.json through Url::parse: the serialisation and, where a row
// names them, host, port and path; or the exact failure text. check_vectors.js holds the same
// table against Node's parser (run by hand).

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace tessaly::url {
namespace {

struct Vector {
  std::string group;
  nlohmann::json row;
};

std::vector<Vector> load_vectors() {
  std::ifstream file(TESSALY_SOURCE_DIR "/tests/platform/url/testdata/vectors.json");
  const nlohmann::json groups = nlohmann::json::parse(file);
  std::vector<Vector> vectors;
  for (const auto& [group, rows] : groups.items()) {
    for (const auto& row : rows) {
      vectors.push_back({group, row});
    }
  }
  return vectors;
}

class UrlVector : public testing::TestWithParam<Vector> {};

TEST_P(UrlVector, ParsesAsTheStandardSays) {
  const nlohmann::json& row = GetParam().row;
  const auto input = row["input"].get<std::string>();
  auto url = Url::parse(input);
  if (row.contains("error")) {
    ASSERT_FALSE(url) << input << " parsed as " << url->href();
    EXPECT_EQ(url.error().message(), row["error"].get<std::string>()) << input;
    return;
  }
  ASSERT_TRUE(url) << input << ": " << url.error().message();
  EXPECT_EQ(url->href(), row["href"].get<std::string>()) << input;
  if (row.contains("host")) {
    EXPECT_EQ(url->host(), row["host"].is_null()
                               ? std::nullopt
                               : std::optional<std::string>(row["host"].get<std::string>()))
        << input;
  }
  if (row.contains("port")) {
    EXPECT_EQ(url->port(), row["port"].is_null()
                               ? std::nullopt
                               : std::optional<std::uint16_t>(row["port"].get<std::uint16_t>()))
        << input;
  }
  if (row.contains("path")) {
    EXPECT_EQ(url->path(), row["path"].get<std::string>()) << input;
  }
  // The serialisation is a fixed point: parsing it again gives it back.
  auto again = Url::parse(url->href());
  ASSERT_TRUE(again) << url->href();
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Vectors, UrlVector, testing::ValuesIn(load_vectors()),
                         [](const testing::TestParamInfo<Vector>& param_info) {
                           std::string name =
                               param_info.param.group + "_" + std::to_string(param_info.index);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               c = '_';
                             }
                           }
                           return name;
                         });

// The components of one URL that uses them all, as separate values.
TEST(Url, SplitsEveryComponent) {
  auto url = Url::parse("HTTPS://us%65r:p%40ss@Example.com:8443/a/b?q=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());

  auto opaque = Url::parse("mailto:x");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->is_special());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->query(), std::nullopt);
  EXPECT_EQ(opaque->fragment(), std::nullopt);
}

}  // namespace
}  // namespace tessaly::url
