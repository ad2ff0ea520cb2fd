// The kubeconfig step's answers to the run loop: its fingerprint (pinned, since saved
// fingerprints are compared on resume), its configuration check, plan and tool needs, and the
// failures it meets before any connection is made.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/kubeconfig/executors/kubeconfig_setup.h"
#include "commons/executors/tool_dependency.h"
#include "testing/temp_tree.h"

namespace tessaly::kubeconfig {
namespace {

using config::KubernetesAuthMethod;
using config::KubernetesCluster;

// Builds a record using a kubeconfig file with an optional context ("admin" by default) and no
// temporary file.
KubernetesCluster file_cluster(std::string path, std::optional<std::string> context = "admin") {
  return {"lab",
          "https://k:6443",
          {KubernetesAuthMethod::KubeconfigFile{std::move(path), std::move(context), nullptr}}};
}

// The record's own server_url is empty; the server lives inside the token method.
KubernetesCluster token_cluster(std::string token, std::optional<std::string> ca = std::nullopt) {
  return {"lab",
          "",
          {KubernetesAuthMethod::ServiceAccountToken{"https://t:6443", SecretString(token),
                                                     std::move(ca)}}};
}

config::Infrastructure nodes_infrastructure(std::string host) {
  config::Infrastructure::K8sInstallation nodes;
  config::KubernetesProvisioningNodeConfig node;
  node.hostname = std::move(host);
  nodes.kuberenetes_cluster.control_plane_nodes.push_back(std::move(node));
  return config::Infrastructure{nodes};
}

// Takes the cluster first and swaps the argument order for kubeconfig_step_fingerprint.
std::string fingerprint(const std::optional<KubernetesCluster>& cluster,
                        const std::optional<config::Infrastructure>& infrastructure = {}) {
  return kubeconfig_step_fingerprint(infrastructure, cluster);
}

TEST(KubeconfigStepFingerprint, PinnedEncoding) {
  // Computed from the encoding's description by an independent script: no infrastructure, then
  // the record's texts, the method byte and its own fields.
  EXPECT_EQ(fingerprint(file_cluster("/home/op/.kube/config")),
            "488af0193fb172dc51e01c833bfe550bfa8176962a90df4f3e8009e7a8aeac65");
  EXPECT_EQ(fingerprint(token_cluster("t0")),
            "1e90f4fefbd0a03288988667b9abb80c7ce3803aaba0d199f89ae1f70cbe7fb7");
}

TEST(KubeconfigStepFingerprint, WhatCountsAndWhatDoesNot) {
  auto renamed = token_cluster("t0");
  renamed.name = "other";
  auto cert = [](std::string cert_path, std::optional<std::string> ca) {
    return KubernetesCluster{"lab",
                             "",
                             {KubernetesAuthMethod::ClientCertificate{
                                 "https://t:6443", std::move(cert_path), "k.pem", std::move(ca)}}};
  };
  struct Case {
    const char* name;
    std::optional<KubernetesCluster> a;
    std::optional<KubernetesCluster> b;
    bool same;
  };
  // Secrets and file paths of credentials do not count, and paths are compared after normalising
  // dot components, doubled slashes and a trailing slash. The name, whether a context is given,
  // the auth method and whether a record exists all count.
  const std::vector<Case> cases{
      {"token only", token_cluster("t0"), token_cluster("t1"), true},
      {"ca_cert only", token_cluster("t0"), token_cluster("t0", "/ca.pem"), true},
      {"certificate path only", cert("a.pem", std::nullopt), cert("b.pem", "/ca.pem"), true},
      {"name", token_cluster("t0"), renamed, false},
      {"dot component", file_cluster("/home/op/.kube/config"),
       file_cluster("/home/op/./.kube/config"), true},
      {"doubled slash", file_cluster("/home/op/.kube/config"),
       file_cluster("/home/op//.kube/config/"), true},
      {"context present or absent", file_cluster("/k", "admin"), file_cluster("/k", std::nullopt),
       false},
      {"method", token_cluster("t0"), cert("a.pem", std::nullopt), false},
      {"record present or absent", token_cluster("t0"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprint(c.a) == fingerprint(c.b), c.same) << c.name;
  }
  // The control-plane hostname in the infrastructure also counts.
  EXPECT_NE(fingerprint(std::nullopt, nodes_infrastructure("10.0.0.1")),
            fingerprint(std::nullopt, nodes_infrastructure("10.0.0.2")));
}

class KubeconfigStepTest : public ::testing::Test {
 protected:
  // The state directory sits in the temporary tree but is not created here.
  InstallContext context(std::optional<config::Infrastructure> infrastructure,
                         std::optional<KubernetesCluster> cluster) const {
    config::Config config;
    config.infrastructure = std::move(infrastructure);
    config.settings.kube_config = std::move(cluster);
    return InstallContext(std::move(config), m_tree.path() / "state");
  }

  testing::TempTree m_tree{"kubeconfig-step"};
  KubeconfigSetupExecutor m_step;
};

TEST_F(KubeconfigStepTest, AnswersToTheRunLoop) {
  const auto ctx = context(nodes_infrastructure("10.0.0.1"), std::nullopt);
  EXPECT_EQ(m_step.name(), "Kubernetes Credentials Setup");
  EXPECT_EQ(m_step.id(), "kubeconfig");
  EXPECT_EQ(m_step.estimated_duration(ctx), 15U);
  EXPECT_EQ(m_step.plan(ctx),
            (std::vector<PlannedStep>{{"kubeconfig", "Kubernetes Credentials Setup", 15}}));
  EXPECT_EQ(m_step.dependencies(), std::vector<ToolDependency>{kubectl_dependency()});
  // With no kube_config in the config, the fingerprint is the infrastructure one paired with no
  // record.
  EXPECT_EQ(m_step.config_fingerprint(ctx),
            kubeconfig_step_fingerprint(ctx.config.infrastructure, std::nullopt));
}

TEST_F(KubeconfigStepTest, ValidateWantsOneSourceOfTheCluster) {
  // Either source alone is enough, and a nullopt result means valid.
  EXPECT_EQ(m_step.validate(context(std::nullopt, token_cluster("t0"))), std::nullopt);
  EXPECT_EQ(m_step.validate(context(nodes_infrastructure("10.0.0.1"), std::nullopt)), std::nullopt);
  // With neither source, exactly one InvalidConfiguration error is reported.
  const auto errors = m_step.validate(context(std::nullopt, std::nullopt));
  ASSERT_TRUE(errors.has_value());
  ASSERT_EQ(errors->size(), 1U);
  EXPECT_TRUE(errors->front().is<config::ConfigError::InvalidConfiguration>());
}

TEST_F(KubeconfigStepTest, FailsBeforeAnyConnectionWithoutWhatItNeeds) {
  struct Case {
    const char* name;
    std::optional<config::Infrastructure> infrastructure;
    std::optional<ClusterCredentials> credentials;
    std::string error;
  };
  // Case 1 has no source at all. Case 2 has infrastructure but no node credentials in the state.
  // Case 3 has credentials that list no control-plane node.
  const std::vector<Case> cases{
      {"no source", std::nullopt, std::nullopt,
       "No `infrastructure` section configured and no `settings.kube_config` provided"},
      {"no credentials", nodes_infrastructure("10.0.0.1"), std::nullopt,
       "Missing ClusterCredentials in context for inferred kubeconfig setup"},
      {"no master", nodes_infrastructure("10.0.0.1"), ClusterCredentials{},
       "No master nodes found in ClusterCredentials"},
  };
  for (const auto& c : cases) {
    // A configured record is not consulted when there is an infrastructure section.
    auto ctx = context(c.infrastructure,
                       c.infrastructure ? std::optional(token_cluster("t0")) : std::nullopt);
    ctx.state.credentials = c.credentials;
    // An earlier record is planted so each failing run can be shown to leave it untouched.
    ctx.state.kubernetes_cluster = file_cluster("/earlier");
    const auto result = m_step.execute(ctx, {});
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().chain(), c.error) << c.name;
    EXPECT_EQ(ctx.state.kubernetes_cluster, file_cluster("/earlier")) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::kubeconfig
