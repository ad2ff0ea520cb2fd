/*
 * Pins bundle_step_fingerprint to fixed SHA-256 hex vectors for combinations of selected product
 * ids and registry credentials. Each parameter row is one case, run by a single comparing test.
 * The vectors show that the product values and the registry password leave the digest unchanged,
 * since those two rows match, while reordering the same two ids changes it. Changing any input
 * serialisation changes these vectors.
 */
#include "commons/executors/tasks/product/bundle/fingerprint.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaly {
namespace {

const Uuid k_fp_u = Uuid::parse("123e4567-e89b-12d3-a456-426614174000").value();
const Uuid k_fp_v = Uuid::parse("00000000-0000-0000-0000-000000000002").value();

// Wraps ids into a products section. The values default to JSON null, so only the third case
// carries values.
std::optional<config::BundleInput> products(std::vector<Uuid> ids,
                                            config::JsonValue values = nullptr) {
  return config::BundleInput{std::move(ids), std::move(values)};
}

// The password defaults to "pw", so the third case differs from the second only in its password
// and product values.
std::optional<config::HarborCredentials> credentials(std::string host, std::string user,
                                                     std::string password = "pw") {
  return config::HarborCredentials{std::move(host), std::move(user),
                                   SecretString(std::move(password))};
}

// name becomes the gtest case name. expected is the lowercase hex digest.
struct FingerprintCase {
  const char* name;
  std::optional<config::BundleInput> products;
  std::optional<config::HarborCredentials> credentials;
  const char* expected;
};

class BundleStepFingerprintTest : public ::testing::TestWithParam<FingerprintCase> {};

// Vectors computed with a separate SHA-256 tool over the byte layout.
TEST_P(BundleStepFingerprintTest, MatchesVector) {
  const auto& c = GetParam();
  EXPECT_EQ(bundle_step_fingerprint(c.products, c.credentials), c.expected);
}

// The name generator uses each case's name as the test name suffix. gtest only accepts letters,
// digits and underscores there, hence the underscored names.
INSTANTIATE_TEST_SUITE_P(
    Vectors, BundleStepFingerprintTest,
    ::testing::Values(
        FingerprintCase{"nothing", std::nullopt, std::nullopt,
                        "374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb"},
        FingerprintCase{"repeated_id_with_credentials", products({k_fp_u, k_fp_u}),
                        credentials("h", "u"),
                        "acfa2a0652c7ba95f28a283b5faf4bfb4e37cab3b82fe120da9658543538422d"},
        FingerprintCase{"password_and_values_left_out",
                        products({k_fp_u, k_fp_u}, config::JsonValue{{"a", 1}}),
                        credentials("h", "u", "other"),
                        "acfa2a0652c7ba95f28a283b5faf4bfb4e37cab3b82fe120da9658543538422d"},
        FingerprintCase{"empty_list_empty_user", products({}), credentials("h", ""),
                        "e261d26faae52330fdd53a6b841c17df7923762d864e1658e782b9032da4a640"},
        FingerprintCase{"two_ids", products({k_fp_u, k_fp_v}), std::nullopt,
                        "04cd8fffc749d1fbefda86d3337df2f6830ffd4c28e9504dee5842873f32edfc"},
        FingerprintCase{"two_ids_reordered", products({k_fp_v, k_fp_u}), std::nullopt,
                        "fafba8d5ae5b84e9d9cb3e886de8b06dee795a23a1902a2921ab5b88df8b42fc"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessaly
