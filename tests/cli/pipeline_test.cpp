#include "cli/pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::cli {
namespace {

std::vector<std::string> names(const std::vector<ExecutorPtr>& children) {
  std::vector<std::string> out;
  for (const auto& child : children) out.emplace_back(child->name());
  return out;
}

// The stages' children, in the order the stages run them.
TEST(PipelineFactoriesTest, StageChildrenInOrder) {
  const PipelineFactories factories = pipeline_factories();
  ASSERT_TRUE(factories.vm_children);
  ASSERT_TRUE(factories.k8s_children);
  EXPECT_EQ(names(factories.vm_children()),
            (std::vector<std::string>{"Provision Virtual Machines", "Validate provisioned VMs"}));
  EXPECT_EQ(names(factories.k8s_children()),
            (std::vector<std::string>{"Gather cluster credentials", "Validate node connectivity",
                                      "Provision Kubernetes cluster (RKE2)"}));
}

// The bundle slot loads the catalogue (the embedded one here) into the last step.
TEST(PipelineFactoriesTest, BundleSlotLoadsTheCatalogue) {
  const PipelineFactories factories = pipeline_factories();
  ASSERT_TRUE(factories.bundle);
  auto step = factories.bundle();
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ((*step)->name(), "Bundle");
}

}  // namespace
}  // namespace tessaly::cli
