// Exec credential plugins run by KubeClient::create: real scripts give a token or a client
// certificate to a client that then reaches the API stand-in; failures name the program.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/kube/kube_client.h"
#include "support/files.h"
#include "support/text.h"
#include "testing/fake_kube_api.h"
#include "testing/temp_tree.h"
#include "testing/test_pki.h"

namespace tessaly::kube {
namespace {

using testing::FakeKubeApi;
using ::testing::StartsWith;
using testing::TestPki;

// A plugin script in `dir`: it keeps its first argument, MY_VAR and KUBERNETES_EXEC_INFO in
// "seen", then runs `body`.
std::string write_plugin(const std::filesystem::path& dir, const std::string& body) {
  // Every call writes the same plugin.sh and the same seen file, so each case overwrites the
  // record left by the one before.
  const auto path = dir / "plugin.sh";
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n%s\\n%s' \"$1\" \"$MY_VAR\" "
                         "\"$KUBERNETES_EXEC_INFO\" > \""
                      << (dir / "seen").string() << "\"\n"
                      << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Returns the seen file's lines; if the file is absent the stream fails at once and the list is
// empty.
std::vector<std::string> seen_lines(const std::filesystem::path& dir) {
  std::vector<std::string> lines;
  std::ifstream in(dir / "seen");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two plugins are run. One prints a v1 token credential; the other prints a v1beta1 credential
// holding the test client's certificate and key. Each resulting client must reach the fake API
// with that credential, and the plugin must have received the configured argument, the environment
// variable and the exec info.
TEST(KubeClientExecPlugin, CredentialsFromThePluginReachTheServer) {
  const TestPki& pki = TestPki::get();
  FakeKubeApi api;
  const testing::TempTree dir("exec-plugin");
  const nlohmann::json certificate = {
      {"apiVersion", "client.authentication.k8s.io/v1beta1"},
      {"kind", "ExecCredential"},
      {"status",
       {{"clientCertificateData", testing::read_pem(pki.client.cert)},
        {"clientKeyData", testing::read_pem(pki.client.key)}}}};
  // The certificate credential is written once, and the plugin prints the file with cat, so the
  // PEM text is never quoted inside the script.
  std::ofstream(dir.path() / "certificate.json") << certificate.dump();
  const struct {
    const char* name;
    std::string api_version;
    bool provide_cluster_info;
    std::string body;
    std::string authorization;
    std::string client_name;
  } cases[] = {
      {"token", "client.authentication.k8s.io/v1", false,
       R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)"
       R"("status":{"token":"test-token"}}')",
       "Bearer test-token", ""},
      {"certificate", "client.authentication.k8s.io/v1beta1", true,
       "cat '" + (dir.path() / "certificate.json").string() + "'", "", TestPki::k_client_name},
  };
  for (const auto& c : cases) {
    KubeClientConfig config;
    config.server = api.url();
    config.certificate_authority = PemMaterial{testing::read_pem(pki.ca.cert), "ca"};
    ExecPluginConfig plugin;
    plugin.api_version = c.api_version;
    plugin.command = write_plugin(dir.path(), c.body);
    plugin.args = {"--flag"};
    plugin.env = {{"MY_VAR", "from-config"}};
    plugin.provide_cluster_info = c.provide_cluster_info;
    config.exec = plugin;
    // create runs the plugin, so credential problems surface here, before any request, as
    // FailuresNameTheProgram relies on.
    const auto client = KubeClient::create(config, {.user_agent = "test"});
    ASSERT_TRUE(client.has_value()) << c.name << ": " << client.error().chain();
    const auto version = client->get_version();
    ASSERT_TRUE(version.has_value()) << c.name << ": " << version.error().chain();
    const auto request = api.requests().back();
    const auto authorization = request.headers.find("Authorization");
    // An absent Authorization header compares as empty, which is what the certificate case
    // expects.
    EXPECT_EQ(authorization == request.headers.end() ? "" : authorization->second, c.authorization)
        << c.name;
    EXPECT_EQ(request.client_name, c.client_name) << c.name;

    const auto seen = seen_lines(dir.path());
    ASSERT_EQ(seen.size(), 3u) << c.name;
    EXPECT_EQ(seen[0], "--flag");
    EXPECT_EQ(seen[1], "from-config");
    // The third line is the exec info JSON. It repeats the plugin's apiVersion and sets
    // interactive to false. It carries the cluster's server and its CA, as base64 of the PEM, only
    // when provide_cluster_info is set.
    const auto info = nlohmann::json::parse(seen[2]);
    EXPECT_EQ(info["apiVersion"], c.api_version);
    EXPECT_EQ(info["kind"], "ExecCredential");
    EXPECT_EQ(info["spec"]["interactive"], false);
    EXPECT_EQ(info["spec"].contains("cluster"), c.provide_cluster_info) << c.name;
    if (c.provide_cluster_info) {
      EXPECT_EQ(info["spec"]["cluster"]["server"], api.url());
      EXPECT_EQ(info["spec"]["cluster"]["certificate-authority-data"],
                base64_encode(testing::read_pem(pki.ca.cert)));
    }
  }
}

// Each case's expected error is the full chain after the prefix naming the command. For the
// missing program the system's message varies, so only the start and the install hint at the end
// are checked.
TEST(KubeClientExecPlugin, FailuresNameTheProgram) {
  const testing::TempTree dir("exec-plugin");
  const struct {
    const char* name;
    std::string body;  // empty: no script, the command below
    std::string command;
    std::string interactive_mode;
    std::string error;  // after "The exec credential plugin '{command}' "
  } cases[] = {
      {"failing", "echo boom >&2; exit 3", "", "", "failed (exit status 3): boom\n"},
      {"no credentials", R"(echo '{"kind":"ExecCredential","status":{}}')", "", "",
       "returned no token and no client certificate"},
      {"not an ExecCredential", "echo token-in-clear", "", "", "printed no ExecCredential"},
      {"interactive", "exit 0", "", "Always", "needs a terminal (interactiveMode Always)"},
      {"missing", "", "/nonexistent/kube-login", "", "could not be started: "},
  };
  // A failing plugin's stderr is quoted after its exit status, trailing newline included.
  for (const auto& c : cases) {
    KubeClientConfig config;
    config.server = "https://127.0.0.1:6443";
    // An empty body means no script is written and the command is used as given.
    const std::string command = c.body.empty() ? c.command : write_plugin(dir.path(), c.body);
    ExecPluginConfig plugin;
    plugin.api_version = "client.authentication.k8s.io/v1";
    plugin.command = command;
    // With interactive_mode Always, create fails with the needs-a-terminal error even though this
    // script exits 0.
    plugin.interactive_mode = c.interactive_mode;
    plugin.install_hint = "install kube-login";
    config.exec = plugin;
    const auto client = KubeClient::create(config, {.user_agent = "test"});
    ASSERT_FALSE(client.has_value()) << c.name;
    const std::string expected = "The exec credential plugin '" + command + "' " + c.error;
    if (c.body.empty()) {
      EXPECT_THAT(client.error().chain(), StartsWith(expected)) << c.name;
      EXPECT_THAT(client.error().chain(), ::testing::EndsWith("(install kube-login)"));
    } else {
      EXPECT_EQ(client.error().chain(), expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaly::kube
