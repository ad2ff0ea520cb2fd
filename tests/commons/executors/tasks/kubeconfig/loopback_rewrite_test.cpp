/*
 * Tests three helpers next to the kubeconfig fetch. rewrite_loopback_servers replaces loopback API
 * server URLs with the node's host. find_existing_kubeconfig chooses between an explicit path and
 * the home file. FetchKubeconfigError is checked for its message chain and debug text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Clusters are named c0, c1 and so on, each with the given server and no other details.
kube::Kubeconfig with_servers(std::vector<std::string> servers) {
  kube::Kubeconfig doc;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    doc.clusters.push_back(
        {.name = fmt::format("c{}", i), .cluster = kube::ClusterDetails{.server = servers[i]}});
  }
  return doc;
}

TEST(LoopbackRewrite, ReplacesLoopbackServersWholeAndBracketsIpv6) {
  struct Case {
    std::string host;
    std::string server;
    std::string expected;
  };
  const Case cases[] = {
      {"10.0.0.5", "https://127.0.0.1:6443", "https://10.0.0.5:6443"},
      {"node-1.example.com", "https://127.0.0.1:6443", "https://node-1.example.com:6443"},
      {"10.0.0.5", "tcp+https://localhost:6443/prefix", "https://10.0.0.5:6443"},
      {"10.0.0.5", "https://10.9.9.9:6443", "https://10.9.9.9:6443"},
      {"10.0.0.5", "https://127.0.0.1:7443", "https://127.0.0.1:7443"},
      {"fd00::5", "https://127.0.0.1:6443", "https://[fd00::5]:6443"},
      {"fe80::1%eth0", "https://127.0.0.1:6443", "https://[fe80::1%25eth0]:6443"},
  };
  for (const auto& c : cases) {
    // The second cluster is always loopback. The detail-less third cluster must be skipped, not
    // filled in.
    auto doc = with_servers({c.server, "https://127.0.0.1:6443"});
    doc.clusters.push_back({.name = "no-details"});
    ASSERT_TRUE(rewrite_loopback_servers(doc, c.host).has_value()) << c.host;
    EXPECT_EQ(doc.clusters[0].cluster->server, c.expected) << c.host << " " << c.server;
    EXPECT_FALSE(doc.clusters[2].cluster.has_value());
  }
}

TEST(LoopbackRewrite, RefusesAHostThatIsNoHostBeforeChangingAnything) {
  // Each host is rejected with InvalidServerUrl before anything changes, even though the
  // document's second cluster would have been rewritten.
  for (const std::string host : {"", "bad host", "a/b", "-x.example", "x..y", "[fd00::5]"}) {
    auto doc = with_servers({"https://10.1.1.1:6443", "https://127.0.0.1:6443"});
    const auto before = doc;
    const auto rewritten = rewrite_loopback_servers(doc, host);
    ASSERT_FALSE(rewritten.has_value()) << host;
    EXPECT_EQ(rewritten.error().kind(), cluster::ClusterError::Kind::InvalidServerUrl);
    EXPECT_EQ(Error(rewritten.error()).chain(),
              fmt::format("Invalid server URL: https://{}:6443", host));
    EXPECT_EQ(doc, before);
  }
  // Without a loopback server the host is not used at all.
  auto doc = with_servers({"https://10.1.1.1:6443"});
  EXPECT_TRUE(rewrite_loopback_servers(doc, "bad host").has_value());
}

TEST(FindExistingKubeconfig, PrefersAnExistingKubeconfigPathThenHome) {
  testing::TempTree tree;
  const fs::path home = tree.path() / "home";
  fs::create_directories(home / ".kube");
  const fs::path in_home = home / ".kube" / "config";
  const fs::path explicit_file = tree.path() / "explicit";
  const fs::path link = tree.path() / "link";
  const fs::path dangling = tree.path() / "dangling";
  std::ofstream(explicit_file) << "x";
  fs::create_symlink(explicit_file, link);
  fs::create_symlink(tree.path() / "missing", dangling);

  struct Case {
    std::optional<std::string> env;
    bool home_file;
    std::optional<fs::path> expected;
  };
  // The explicit path is used when it exists, including through a symlink. A dangling link or
  // absent path falls back to the home file, and without that file the result is nullopt.
  const Case cases[] = {
      {explicit_file.string(), true, explicit_file},
      {link.string(), false, link},
      {dangling.string(), true, in_home},
      {(tree.path() / "absent").string(), true, in_home},
      {(tree.path() / "absent").string(), false, std::nullopt},
      {std::nullopt, true, in_home},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(in_home);
    if (c.home_file) std::ofstream(in_home) << "x";
    const KubeconfigLocations where{.kubeconfig_path_env = c.env, .home = home};
    EXPECT_EQ(find_existing_kubeconfig(where), c.expected) << c.env.value_or("(unset)");
  }
  // Default locations have neither a path nor a home, so nothing is found.
  EXPECT_EQ(find_existing_kubeconfig({}), std::nullopt);
}

TEST(FetchKubeconfigError, ShowsItsTextAndCarriesItsCause) {
  using Kind = FetchKubeconfigError::Kind;
  struct Case {
    Kind kind;
    std::string cause;  // empty: none
    std::string chain;
    std::string debug;
  };
  const std::string invalid = "Invalid kubeconfig: cluster 'k' has no server URL";
  const Case cases[] = {
      {Kind::IoError, "boom", "I/O error: boom", "IoError(boom)"},
      {Kind::Yaml, "line 1", "Kubeconfig YAML parse/serialize error: line 1", "Yaml(line 1)"},
      {Kind::Kubeconfig, "x", "Kubeconfig error: x", "Kubeconfig(x)"},
      {Kind::MissingCurrentContext, "", "No current context found in fetched kubeconfig",
       "MissingCurrentContext"},
      {Kind::Cluster, invalid, invalid, "Cluster(" + invalid + ")"},
  };
  for (const auto& c : cases) {
    FetchKubeconfigError error{.kind = c.kind};
    if (!c.cause.empty()) error.cause = Error(c.cause);
    EXPECT_EQ(error.debug_string(), c.debug);
    EXPECT_EQ(fetch_error_into_general_error(error).chain(), c.chain);
  }
}

}  // namespace
}  // namespace tessaly
