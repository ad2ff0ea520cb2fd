#include "commons/executors/step_id.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

struct SnakeCaseCase {
  std::string display_name;
  std::string id;
};

class SnakeCaseTest : public ::testing::TestWithParam<SnakeCaseCase> {};

TEST_P(SnakeCaseTest, GivesTheStepId) {
  EXPECT_EQ(to_snake_case(GetParam().display_name), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SnakeCaseTest,
    ::testing::Values(
        SnakeCaseCase{"Provision Virtual Machines", "provision_virtual_machines"},
        SnakeCaseCase{"Validate provisioned VMs", "validate_provisioned_v_ms"},
        SnakeCaseCase{"Gather cluster credentials", "gather_cluster_credentials"},
        SnakeCaseCase{"Validate node connectivity", "validate_node_connectivity"},
        SnakeCaseCase{"Provision Kubernetes cluster (RKE2)", "provision_kubernetes_cluster_rke2"},
        // Lower to upper and lower to digit break; digit to upper and upper to digit do not.
        SnakeCaseCase{"camelCase v2Api 2FA K8s", "camel_case_v_2api_2fa_k8s"},
        // Only the last capital of an upper-case run starts the next word.
        SnakeCaseCase{"HTTPServer", "http_server"},
        // Runs of separators (non-ASCII bytes included) give no empty words.
        SnakeCaseCase{"  --a\u00e9b__  ", "a_b"}, SnakeCaseCase{"", ""}));

}  // namespace
}  // namespace tessaly
