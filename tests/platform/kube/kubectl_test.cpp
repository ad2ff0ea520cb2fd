// What the real kubectl makes of the kubeconfigs we write.

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/kube/fixtures.h"
#include "platform/kube/kubeconfig.h"
#include "testing/kubectl.h"
#include "testing/temp_tree.h"

namespace tessaly::kube {
namespace {

using test::k_rich;
using test::write_text;
using testing::kubectl_available;
using testing::kubectl_config_view;
using testing::run_kubectl;
using testing::TempTree;

// Kubectl's view of the fixture and its view of our rewrite must be identical JSON, so nothing
// kubectl reads is lost in writing. A null view means kubectl could not read the file, so it is
// checked before the comparison.
TEST(KubeconfigDocument, KubectlSeesWhatTheInputHolds) {
  if (!kubectl_available()) GTEST_SKIP() << "no kubectl";
  TempTree dir;
  write_text(dir.path() / "in.yaml", k_rich);
  write_text(dir.path() / "out.yaml",
             write_kubeconfig_yaml(parse_kubeconfig_yaml(k_rich).value()).value());
  const nlohmann::json in = kubectl_config_view(dir.path() / "in.yaml");
  ASSERT_FALSE(in.is_null());
  EXPECT_EQ(kubectl_config_view(dir.path() / "out.yaml"), in);
  EXPECT_EQ(run_kubectl(dir.path() / "out.yaml", {"config", "current-context"}).stdout_text,
            "main\n");
}

// Names and values that YAML 1.1 (kubectl's reader) or 1.2 would take for another type must
// reach kubectl as the same texts.
TEST(KubeconfigDocument, TextsStayTextsForKubectl) {
  // Each name is a form that some YAML version reads as a boolean, null or number rather than as a
  // string.
  const std::vector<std::string> names = {"yes",  "on",    "y",   "n",   "off", "null", "~",
                                          "0x1F", "1_000", "1e3", "012", ".5",  "true"};
  Kubeconfig doc;
  for (const std::string& name : names) {
    // Each context uses its own name as its cluster reference, so kubectl's view can check that
    // both survived as the same text.
    doc.contexts.push_back(NamedContext{name, ContextDetails{.cluster = name}, {}});
    doc.clusters.push_back(NamedCluster{name, ClusterDetails{.server = "https://h"}, {}});
    doc.users.push_back(NamedUser{name, UserDetails{.token = SecretString("12345")}, {}});
  }
  doc.current_context = "yes";
  const std::string written = write_kubeconfig_yaml(doc).value();
  // The round trip through our own parser runs before the kubectl skip, so it is checked even
  // without kubectl.
  EXPECT_EQ(parse_kubeconfig_yaml(written).value(), doc);
  if (!kubectl_available()) GTEST_SKIP() << "no kubectl";
  TempTree dir;
  write_text(dir.path() / "config", written);
  const nlohmann::json view = kubectl_config_view(dir.path() / "config");
  ASSERT_FALSE(view.is_null()) << written;
  std::vector<std::string> seen;
  for (const auto& context : view["contexts"]) {
    seen.push_back(context["name"].get<std::string>());
    EXPECT_EQ(context["context"]["cluster"], context["name"]);
  }
  std::vector<std::string> expected = names;
  // Both lists are sorted, so the check does not depend on the order in which kubectl lists
  // contexts.
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(view["users"][0]["user"]["token"], "12345");
  EXPECT_EQ(view["current-context"], "yes");
}

}  // namespace
}  // namespace tessaly::kube
