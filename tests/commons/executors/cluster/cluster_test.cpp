// Cluster clients and tool kubeconfigs against the loopback stand-in of the API and the real
// kubectl: the three authentication methods, the CA file, the TLS warning, the temporary
// kubeconfig's file, names and paths, and the errors' texts.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/executors/cluster/cluster.h"
#include "platform/kube/kubeconfig.h"
#include "platform/process/run.h"
#include "testing/fake_kube_api.h"
#include "testing/kubectl.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"
#include "testing/test_pki.h"

namespace tessaly::cluster {
namespace {

namespace fs = std::filesystem;
using config::KubernetesAuthMethod;
using config::KubernetesCluster;
using testing::FakeKubeApi;
using testing::TestPki;

// Matched as a whole log line. The table expects it once for each creation whose method has no CA
// file, even when creation then fails on the client key.
constexpr const char* k_tls_warning = "WARN Warning: TLS certificate validation is disabled";

// The record's server is a placeholder under the reserved .invalid domain. Only the URL inside the
// method reaches the fake API, which the last loop of MethodsCaFileAndWarnings relies on.
KubernetesCluster token_cluster(const std::string& url, std::optional<std::string> ca = {}) {
  return {"kind-test",
          "https://record.invalid:6443",
          {KubernetesAuthMethod::ServiceAccountToken{url, SecretString(FakeKubeApi::k_token),
                                                     std::move(ca)}}};
}

// Uses an empty name and the same URL at both levels. Leaving ca unset gives a method with no CA
// file.
KubernetesCluster cert_cluster(const std::string& url, const TestPki::Pair& client,
                               std::optional<std::string> ca = {}) {
  return {"",
          url,
          {KubernetesAuthMethod::ClientCertificate{url, client.cert.string(), client.key.string(),
                                                   std::move(ca)}}};
}

// Runs the test body from `dir`, so that relative paths resolve there.
class ClusterTestCwd {
 public:
  // Saves the old directory before switching so the destructor can go back to it. Copying is
  // deleted so the restore happens exactly once.
  explicit ClusterTestCwd(const fs::path& dir) : m_old(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ClusterTestCwd() { fs::current_path(m_old); }
  ClusterTestCwd(const ClusterTestCwd&) = delete;
  ClusterTestCwd& operator=(const ClusterTestCwd&) = delete;

 private:
  fs::path m_old;
};

TEST(ClusterErrorForms, DisplayDebugChainAndWrap) {
  struct Case {
    ClusterError error;
    std::string display;
    std::string debug;
    std::string chain;
  };
  // The debug form names the variant with its quoted detail. The chain appends ": " and the inner
  // error's text where there is one, so for invalid_server_url the chain equals the display.
  const std::vector<Case> cases{
      {ClusterError::kubeconfig(Error("no such file")), "Kubeconfig error",
       R"(Kubeconfig("no such file"))", "Kubeconfig error: no such file"},
      {ClusterError::client(Error("bad CA")), "Failed to create Kubernetes client",
       R"(Client("bad CA"))", "Failed to create Kubernetes client: bad CA"},
      {ClusterError::invalid_server_url("not a url"), "Invalid server URL: not a url",
       R"(InvalidServerUrl("not a url"))", "Invalid server URL: not a url"},
      {ClusterError::invalid_kubeconfig("x"), "Invalid kubeconfig: x", R"(InvalidKubeconfig("x"))",
       "Invalid kubeconfig: x"},
      {ClusterError::yaml(Error("y")), "Failed to serialize kubeconfig to YAML", R"(Yaml("y"))",
       "Failed to serialize kubeconfig to YAML: y"},
      {ClusterError::io_error(Error("disk")), "I/O error", R"(IoError("disk"))", "I/O error: disk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(Error(c.error).chain(), c.chain);
    // The wrapped form keeps the display text only.
    EXPECT_EQ(wrap_client_error(c.error).chain(),
              "Failed to create Kubernetes client: " + c.display);
  }
}

TEST(ClusterClients, MethodsCaFileAndWarnings) {
  const TestPki& pki = TestPki::get();
  FakeKubeApi api;
  const testing::TempTree dir("cluster-clients");
  const fs::path kubeconfig = dir.path() / "config";
  {
    // Produces a real kubeconfig by way of a temporary one. It is copied out because the tool's
    // file is removed along with it when the block ends, as the reassignment at the end of
    // TemporaryFileNamesModeAndLifetime shows.
    auto tool = write_temp_kubeconfig("from-file", api.url(),
                                      token_cluster(api.url(), pki.ca.cert.string()).auth_method);
    ASSERT_TRUE(tool.has_value()) << tool.error().debug();
    fs::copy_file(tool->path, kubeconfig);
  }
  struct Case {
    const char* name;
    KubernetesCluster cluster;
    std::string create_error;  // Error(ClusterError).chain(); empty: created
    bool version_read;
    std::size_t warnings;
  };
  // A wrong CA still creates a client; only the version request fails. Errors are matched by
  // prefix because the inner causes carry further text.
  const std::vector<Case> cases{
      {"token without CA", token_cluster(api.url()), "", true, 1},
      {"token with CA", token_cluster(api.url(), pki.ca.cert.string()), "", true, 0},
      {"token with a wrong CA", token_cluster(api.url(), pki.other_ca.cert.string()), "", false, 0},
      {"certificate", cert_cluster(api.url(), pki.client, pki.ca.cert.string()), "", true, 0},
      {"kubeconfig file",
       {"f", "", {KubernetesAuthMethod::KubeconfigFile{kubeconfig, {}, {}}}},
       "",
       true,
       0},
      {"bad URL", token_cluster("::not a url"), "Invalid server URL: ::not a url", false, 0},
      {"missing CA file", token_cluster(api.url(), (dir.path() / "none.pem").string()),
       "Failed to create Kubernetes client: Failed to read the CA certificate file", false, 0},
      {"key is not a key", cert_cluster(api.url(), {pki.client.cert, pki.client.cert}),
       "Failed to create Kubernetes client: Failed to load the client key", false, 1},
      {"kubeconfig missing",
       {"f", "", {KubernetesAuthMethod::KubeconfigFile{"~/.kube/none", {}, {}}}},
       "Kubeconfig error: Failed to read kubeconfig '~/.kube/none'",
       false,
       0},
      {"context missing",
       {"f", "", {KubernetesAuthMethod::KubeconfigFile{kubeconfig, "other", {}}}},
       "Kubeconfig error",
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::LogCapture log;
    // Comparing request counts shows that a failed creation never contacts the API.
    const std::size_t requests_before = api.requests().size();
    auto client = create_client(c.cluster, {.client = {}, .proxy_environment = {}});
    if (!c.create_error.empty()) {
      ASSERT_FALSE(client.has_value());
      EXPECT_THAT(Error(client.error()).chain(), ::testing::StartsWith(c.create_error));
      EXPECT_EQ(api.requests().size(), requests_before);
    } else {
      ASSERT_TRUE(client.has_value()) << client.error().debug();
      EXPECT_EQ(client->get_version().has_value(), c.version_read);
    }
    // The capture is scoped to each iteration, so warnings from earlier cases are not counted.
    EXPECT_EQ(log.count_exact(k_tls_warning), c.warnings);
  }
  // The method's URL is the one used, and every creation warns again.
  const test::LogCapture log;
  // Two creations warn twice, so the warning is not emitted just once per process.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(create_client(token_cluster(api.url())).has_value());
  EXPECT_EQ(log.count_exact(k_tls_warning), 2U);
}

TEST(ToolKubeconfigs, TemporaryFileNamesModeAndLifetime) {
  FakeKubeApi api;
  // With umask 0, the 0600 mode checked below must come from the function itself, not from the
  // umask trimming the file's permissions.
  const mode_t old_umask = ::umask(0);
  auto first = tool_kubeconfig(cert_cluster(api.url(), TestPki::get().client));
  auto second = tool_kubeconfig(cert_cluster(api.url(), TestPki::get().client));
  ::umask(old_umask);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Each call gets its own file, named with six random letters or digits.
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->context, "temp-context");
  const fs::path path = first->path;
  EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
  EXPECT_THAT(path.filename().string(),
              ::testing::MatchesRegex(R"(tessaly-kubeconfig-[A-Za-z0-9]{6}\.yaml)"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600U);

  auto doc = kube::read_kubeconfig_file(path);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->current_context, "temp-context");
  ASSERT_EQ(doc->users.size(), 1U);
  EXPECT_EQ(doc->users[0].name, "temp-context");
  EXPECT_EQ(doc->users[0].user->client_certificate, TestPki::get().client.cert.string());
  // The certificate cluster has no CA, so the written cluster skips TLS verification.
  EXPECT_EQ(doc->clusters[0].cluster->insecure_skip_tls_verify, true);

  // Assigning over first destroys the holder it had, which removes that holder's file.
  first = std::move(second);
  EXPECT_FALSE(fs::exists(path));
}

TEST(ToolKubeconfigs, KubeconfigFileContext) {
  const testing::TempTree dir("tool-context");
  const fs::path file = dir.path() / "config";
  const fs::path no_current = dir.path() / "no-current";
  {
    auto tool =
        write_temp_kubeconfig("prod", "https://127.0.0.1:6443", token_cluster("x").auth_method);
    ASSERT_TRUE(tool.has_value());
    fs::copy_file(tool->path, file);
    kube::Kubeconfig doc = kube::read_kubeconfig_file(tool->path).value();
    // Clears current-context and writes the result to no_current, so the fallback to "default" can
    // be tested.
    doc.current_context.reset();
    std::ofstream(no_current) << kube::write_kubeconfig_yaml(doc).value();
  }
  struct Case {
    fs::path path;
    std::optional<std::string> context;
    std::string expected;  // "!" + display: an error
  };
  // With an explicit context the file is not read, so even a missing file succeeds. Without one, a
  // missing file is a Kubeconfig error.
  const std::vector<Case> cases{
      {file, "configured", "configured"},
      {file, std::nullopt, "prod"},
      {no_current, std::nullopt, "default"},
      {dir.path() / "missing", "configured", "configured"},  // nothing is read
      {dir.path() / "missing", std::nullopt, "!Kubeconfig error"},
  };
  for (const Case& c : cases) {
    const auto tool =
        tool_kubeconfig({"n", "", {KubernetesAuthMethod::KubeconfigFile{c.path, c.context, {}}}});
    const std::string got = tool ? tool->context : "!" + tool.error().display();
    EXPECT_EQ(got, c.expected) << c.path;
    if (tool) {
      EXPECT_EQ(tool->path, c.path.string());
      // A kubeconfig-file method hands out the operator's file in place and creates no temporary
      // copy.
      EXPECT_FALSE(tool->temp_file.has_value());
    }
  }
}

TEST(ToolKubeconfigs, KubectlReachesTheServerThroughThem) {
  if (!testing::kubectl_available()) GTEST_SKIP() << "kubectl is not installed";
  const TestPki& pki = TestPki::get();
  FakeKubeApi api;
  const testing::TempTree dir("tool-kubectl");
  fs::copy_file(pki.client.cert, dir.path() / "client.pem");
  fs::copy_file(pki.client.key, dir.path() / "client.key");
  fs::copy_file(pki.ca.cert, dir.path() / "ca.pem");
  fs::copy_file(pki.other_ca.cert, dir.path() / "other.pem");
  // Relative paths in the record are relative to the working directory, not to the file.
  const ClusterTestCwd cwd(dir.path());
  struct Case {
    const char* name;
    KubernetesCluster cluster;
    bool reaches;
  };
  const std::vector<Case> cases{
      {"token, no CA", token_cluster(api.url()), true},
      {"token, CA", token_cluster(api.url(), "ca.pem"), true},
      {"certificate, CA", cert_cluster(api.url(), {"client.pem", "client.key"}, "ca.pem"), true},
      {"certificate, wrong CA", cert_cluster(api.url(), {"client.pem", "client.key"}, "other.pem"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = tool_kubeconfig(c.cluster);
    ASSERT_TRUE(tool.has_value()) << tool.error().debug();
    const auto outcome = testing::run_kubectl(
        "/dev/null",
        {"--kubeconfig", tool->path, "--context", tool->context, "get", "--raw", "/version"});
    // On a mismatch, kubectl's stderr shows why the request did or did not get through.
    EXPECT_EQ(outcome.success(), c.reaches) << outcome.stderr_text;
    if (c.reaches) {
      // The fake API's version response contains minor 31, which proves the request reached it.
      EXPECT_THAT(outcome.stdout_text, ::testing::HasSubstr(R"("minor":"31")"));
    }
  }
}

}  // namespace
}  // namespace tessaly::cluster
