/*
 * Checks how installer errors are classified. error_kind_for_executor maps an executor's display
 * name to a kind, and each kind fixes three things: the prefix shown before the outer context
 * message, the process exit code, and the category text used for reporting. A configuration error
 * is wrapped on its own, with no generic Error behind it.
 */
#include "commons/installer/installer_error.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(InstallerErrorTest, KindsByExecutorNameWithExitCodesAndCategories) {
  struct Case {
    std::string name;
    std::string prefix;
    int exit_code;
    std::string category;
  };
  // Matching follows case. Lowercase 'provision virtual machines' is not taken as vm provisioning
  // and ends in product install (70), the same kind as 'Bundle'.
  const std::vector<Case> cases = {
      {"Provision Virtual Machines", "vm provisioning", 65, "vm_provisioning"},
      {"Validate provisioned VMs", "vm provisioning", 65, "vm_provisioning"},
      {"Kubernetes Cluster Provisioning", "kubernetes provisioning", 66, "kubernetes_provisioning"},
      {"Provision Kubernetes cluster (RKE2)", "kubernetes provisioning", 66,
       "kubernetes_provisioning"},
      {"Pre-flight Kubernetes capability checks", "kubernetes provisioning", 66,
       "kubernetes_provisioning"},
      {"Kubernetes Credentials Setup", "kubeconfig setup", 68, "kubeconfig_setup"},
      {"CertManager", "cert-manager", 69, "cert_manager"},
      {"NamespaceLabelEnsurer", "cert-manager", 69, "cert_manager"},
      {"Bundle", "product install", 70, "product_install"},
      {"bundle", "product install", 70, "product_install"},
      {"provision virtual machines", "product install", 70, "product_install"},
  };
  for (const auto& c : cases) {
    const InstallerError error =
        error_kind_for_executor(c.name, Error("inner cause").context("Outer message"));
    // to_string keeps only the kind's prefix and the outermost context, dropping 'inner cause'.
    EXPECT_EQ(error.to_string(), c.prefix + ": Outer message") << c.name;
    EXPECT_EQ(error.exit_code(), c.exit_code) << c.name;
    EXPECT_EQ(error_category_text(error.category()), c.category) << c.name;
  }
}

TEST(InstallerErrorTest, RemainingKinds) {
  EXPECT_EQ(InstallerError(InstallerErrorKind::MissingConfiguration, Error("x")).exit_code(), 63);
  const InstallerError state(InstallerErrorKind::StateStore, Error("disk").context("Failed"));
  EXPECT_EQ(state.to_string(), "state store: Failed");
  EXPECT_EQ(state.exit_code(), 71);
  // The full chain is still reachable through error(), outermost message first and joined by ': '.
  EXPECT_EQ(state.error()->chain(), "Failed: disk");

  const InstallerError config(
      config::ConfigError(config::ConfigError::MissingInstallStep{config::InstallStep::Vm}));
  EXPECT_EQ(config.kind(), InstallerErrorKind::Configuration);
  // The configuration error prints as its variant name with the step in parentheses, after the
  // kind's prefix.
  EXPECT_EQ(config.to_string(), "configuration error: MissingInstallStep(Vm)");
  EXPECT_EQ(config.exit_code(), 64);
  EXPECT_EQ(error_category_text(config.category()), "configuration");
  EXPECT_EQ(error_category_text(state.category()), "state_store");
  // A Configuration-kind error built from a ConfigError has no inner Error, so error() yields
  // nullptr.
  EXPECT_EQ(config.error(), nullptr);
}

}  // namespace
}  // namespace tessaly
