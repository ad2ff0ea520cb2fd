/*
 * Checks the install-step enumeration's lowercase texts, debug names and exact-match parsing, and
 * InstallStepSet, which drops repeats and iterates in pipeline order whatever the insertion order.
 */
#include "commons/config/install_step.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaly::config {
namespace {

// Copies the set into a vector so its iteration order can be compared.
std::vector<InstallStep> listed(const InstallStepSet& set) { return {set.begin(), set.end()}; }

TEST(InstallStep, TextsDebugNamesAndParsing) {
  struct Case {
    InstallStep step;
    std::string_view text;
    std::string_view debug;
  };
  for (const Case& c : {Case{InstallStep::Vm, "vm", "Vm"}, Case{InstallStep::K8s, "k8s", "K8s"},
                        Case{InstallStep::Kubeconfig, "kubeconfig", "Kubeconfig"},
                        Case{InstallStep::Bundle, "bundle", "Bundle"}}) {
    EXPECT_EQ(install_step_text(c.step), c.text);
    EXPECT_EQ(install_step_debug_name(c.step), c.debug);
    EXPECT_EQ(parse_install_step(c.text), c.step);
  }
  // Parsing is exact: a different case, surrounding spaces or another spelling is refused.
  for (std::string_view bad : {"Vm", "VM", "", " vm", "vm ", "kube_config", "K8S"}) {
    EXPECT_EQ(parse_install_step(bad), std::nullopt) << bad;
  }
}

TEST(InstallStep, SetCollapsesRepeatsAndIteratesInPipelineOrder) {
  InstallStepSet set;
  EXPECT_TRUE(set.empty());
  // install_step_set_insert returns true only when the step was already present, so a first insert
  // returns false.
  EXPECT_FALSE(install_step_set_insert(set, InstallStep::Kubeconfig));
  EXPECT_FALSE(install_step_set_insert(set, InstallStep::Vm));
  EXPECT_TRUE(install_step_set_insert(set, InstallStep::Vm));
  EXPECT_EQ(set.size(), 2U);
  EXPECT_EQ(listed(set), (std::vector{InstallStep::Vm, InstallStep::Kubeconfig}));
  EXPECT_TRUE(set.contains(InstallStep::Kubeconfig));
  EXPECT_FALSE(set.contains(InstallStep::Bundle));
  EXPECT_EQ(set, (InstallStepSet{InstallStep::Kubeconfig, InstallStep::Vm}));
}

TEST(InstallStep, DefaultSetHoldsAllFourAndIsFresh) {
  InstallStepSet first = default_install_steps();
  EXPECT_EQ(listed(first), (std::vector{InstallStep::Vm, InstallStep::K8s, InstallStep::Kubeconfig,
                                        InstallStep::Bundle}));
  // Emptying the returned set must not affect the next call, which still yields all four steps.
  first = InstallStepSet{};
  EXPECT_EQ(default_install_steps().size(), 4U);
  EXPECT_TRUE(InstallStepSet{}.begin() == InstallStepSet{}.end());
}

}  // namespace
}  // namespace tessaly::config
