// The kubeconfig section driven through a pseudo-terminal, over kubeconfig files written here and
// a private home directory.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/wizard/kubeconfig.h"
#include "cli/wizard/section_driver.h"
#include "commons/config/test_support.h"

namespace tessaly::cli::wizard {
namespace {

using config::KubernetesAuthMethod;
using config::KubernetesCluster;
using namespace test;  // the section driver and its keys

// Three contexts a, b and c on clusters of the same names, and b current unless told otherwise.
std::string three_contexts(bool with_current) {
  // The YAML is built in a fixed order: three clusters, then three contexts that each point at the
  // cluster of the same name, then current-context only when asked. The cases rely on the file
  // that has it opening the context menu on b, and on the file without it opening on a.
  std::string text = "apiVersion: v1\nkind: Config\nclusters:\n";
  for (const char* name : {"a", "b", "c"}) {
    text += fmt::format("- name: {0}\n  cluster:\n    server: https://{0}.example:6443\n", name);
  }
  text += "contexts:\n";
  for (const char* name : {"a", "b", "c"}) {
    text += fmt::format("- name: {0}\n  context:\n    cluster: {0}\n", name);
  }
  if (with_current) text += "current-context: b\n";
  return text;
}

// Parent directories are created first so the default path under home/.kube can be written. The
// stream is a temporary, so it is flushed and closed at the end of the statement, before any case
// reads the file.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The record expected when a context is taken from a file. Its name and server follow from the
// context the way three_contexts writes them, and its auth method names the file and that context.
KubernetesCluster from_file(const std::string& context, const std::filesystem::path& path) {
  return {context,
          fmt::format("https://{}.example:6443", context),
          {KubernetesAuthMethod::KubeconfigFile{path, context, nullptr}}};
}

// The record in full, the token included, or the error.
std::string shown_cluster(const Result<KubernetesCluster>& result) {
  // Errors compare by their whole chain, so a case also fails when a nested cause's text differs,
  // not only the outer message.
  if (!result) return "error: " + result.error().chain();
  // The token is appended in the clear, so the comparison also covers the secret: two token
  // records that differ only in their token give different strings.
  const auto* token =
      std::get_if<KubernetesAuthMethod::ServiceAccountToken>(&result->auth_method.value);
  return debug_string(*result) + (token ? " token=" + std::string(token->token.reveal()) : "");
}

// One scenario: the record handed in as the existing one (nullopt for a fresh setup), the steps
// typed, and the record or error the section must return.
struct KubeconfigCase {
  std::string name;
  std::optional<KubernetesCluster> existing;
  std::vector<Step> steps;
  Result<KubernetesCluster> expected;
};

TEST(WizardKubeconfig, SourcesContextsAndErrors) {
  // Each run gets its own directory; home, the default path and the extra kubeconfig files all
  // live under it.
  const tessaly::testing::TempTree tree;
  const auto home = tree.path() / "home";
  const auto default_path = home / ".kube" / "config";
  const auto other = tree.path() / "other.yaml";
  const auto empty = tree.path() / "empty.yaml";
  const auto broken = tree.path() / "broken.yaml";
  // The default file names b as current and other.yaml names no current context. empty.yaml has no
  // contexts at all, and broken.yaml's one context points at cluster gone, which no clusters list
  // defines.
  write_file(default_path, three_contexts(true));
  write_file(other, three_contexts(false));
  write_file(empty, "apiVersion: v1\nkind: Config\nclusters: []\n");
  write_file(broken, "contexts:\n- name: x\n  context:\n    cluster: gone\ncurrent-context: x\n");
  // KUBECONFIG_PATH is unset and HOME points into the tree for the test's duration, so the path
  // the section offers is default_path, as path_prompt(default_path) in the cases expects.
  const config::testing::ScopedEnv no_path("KUBECONFIG_PATH", std::nullopt);
  const config::testing::ScopedEnv private_home("HOME", home.string());

  // Only the question is matched, so this text shows whichever source item the cursor starts on.
  const std::string source_menu = "? Existing cluster kubeconfig";
  // The bracket holds the offered path, so a step checks which path the section proposes:
  // default_path for a fresh setup, the existing file's path otherwise.
  const auto path_prompt = [](const std::filesystem::path& offered) {
    return "? Kubeconfig path [" + offered.string() + "]";
  };
  // Existing file records have an empty name and server; only the path and the preferred context
  // take part in what the section offers.
  const auto file_cluster = [](const std::filesystem::path& path, const char* context) {
    return KubernetesCluster{
        "", "", {KubernetesAuthMethod::KubeconfigFile{path, context, nullptr}}};
  };
  // Existing manual records whose URL and paths the manual branch is expected to offer back as
  // defaults.
  const KubernetesCluster certificate{
      "",
      "https://old:6443",
      {KubernetesAuthMethod::ClientCertificate{"https://old:6443", "/c.pem", "/k.pem"}}};
  const KubernetesCluster token{
      "",
      "https://t:6443",
      {KubernetesAuthMethod::ServiceAccountToken{"https://t:6443", SecretString("old-token")}}};
  // From the source menu's first item, Down then Enter selects "Enter custom kubeconfig path".
  const std::string custom = std::string(k_down) + std::string(k_enter);

  // Worked traces. In the first case, Escape, q and Ctrl-D typed at both menus change nothing; the
  // context menu opens on b (current) and j moves to c, so contexts are listed in file order. The
  // manual-token case presses Up on the first source item and reaches the last one, "Enter cluster
  // information manually". It also sends two empty answers before the token. The
  // token-to-certificate case presses j from Service Account Token and gets empty certificate and
  // key paths.
  const std::vector<KubeconfigCase> cases = {
      {"fresh: the default file, the current context first, Esc and q ignored",
       std::nullopt,
       {{"❯ Use default kubeconfig", std::string(k_ignored) + "\r"},
        {"❯ b", std::string(k_ignored) + "j\r"}},
       from_file("c", default_path)},
      {"the default path written with // and a trailing /, its context preferred",
       file_cluster(home.string() + "//.kube/config/", "c"),
       {{"❯ Use default kubeconfig", "\r"}, {"❯ c", "\r"}},
       from_file("c", default_path)},
      {"a preferred context no longer in the file: the current one",
       file_cluster(default_path, "z"),
       {{"❯ Use default kubeconfig", "\r"}, {"❯ b", "\r"}},
       from_file("b", default_path)},
      {"a typed path without a current context: the first",
       std::nullopt,
       {{source_menu, custom}, {path_prompt(default_path), other.string() + "\r"}, {"❯ a", "\r"}},
       from_file("a", other)},
      {"another file offers its path again",
       file_cluster(other, "c"),
       {{"❯ Enter custom kubeconfig path", "\r"}, {path_prompt(other), "\r"}, {"❯ c", "\r"}},
       from_file("c", other)},
      {"a file without contexts",
       std::nullopt,
       {{source_menu, custom}, {path_prompt(default_path), empty.string() + "\r"}},
       Error("Kubeconfig contains no contexts")},
      {"a context whose cluster is missing",
       std::nullopt,
       {{source_menu, custom}, {path_prompt(default_path), broken.string() + "\r"}, {"❯ x", "\r"}},
       Error("Invalid kubeconfig: cluster 'gone' not found")},
      {"~ is not expanded",
       std::nullopt,
       {{source_menu, custom}, {path_prompt(default_path), "~/.kube/config\r"}},
       Error("Failed to read kubeconfig: Failed to read kubeconfig '~/.kube/config': Failed to "
             "read '~/.kube/config': No such file or directory (os error 2)")},
      {"fresh manual token: the in-cluster address offered",
       std::nullopt,
       {{source_menu, std::string(k_up) + "\r"},
        {"? Kubernetes API server URL [https://kubernetes.default.svc]", "\r"},
        {"❯ Service Account Token", std::string(k_ignored) + "\r"},
        {"? Service account token", "\r\rs3cr3t-token\r"}},
       KubernetesCluster{"",
                         "https://kubernetes.default.svc",
                         {KubernetesAuthMethod::ServiceAccountToken{
                             "https://kubernetes.default.svc", SecretString("s3cr3t-token")}}}},
      {"a certificate cluster offers its URL and paths",
       certificate,
       {{"❯ Enter cluster information manually", "\r"},
        {"? Kubernetes API server URL [https://old:6443]", "https://new:6443\r"},
        {"❯ Client Certificate", "\r"},
        {"? Client certificate path [/c.pem]", "\r"},
        {"? Client key path [/k.pem]", "/k2.pem\r"}},
       KubernetesCluster{
           "",
           "https://new:6443",
           {KubernetesAuthMethod::ClientCertificate{"https://new:6443", "/c.pem", "/k2.pem"}}}},
      {"a token cluster switched to a certificate: no paths offered",
       token,
       {{"❯ Enter cluster information manually", "\r"},
        {"? Kubernetes API server URL [https://t:6443]", "\r"},
        {"❯ Service Account Token", "j\r"},
        {"? Client certificate path", "\r"},
        {"? Client key path", "\r"}},
       KubernetesCluster{"",
                         "https://t:6443",
                         {KubernetesAuthMethod::ClientCertificate{"https://t:6443", "", ""}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Marked is needed because most steps here match a cursor line such as "❯ b" that other items
    // follow, so they cannot be the end of the screen.
    SectionDriver driver(StepsAtEnd::Marked, 150);
    // The lambda captures c by reference; run waits for the section's result before returning, so
    // c outlives it.
    const auto result = driver.run(
        [&](WizardIo& io) {
          return configure_kubernetes_cluster(io, "Existing cluster kubeconfig", c.existing);
        },
        c.steps);
    // Comparing strings rather than records shows both sides in full when they differ, token and
    // error chain included.
    EXPECT_EQ(shown_cluster(result), shown_cluster(c.expected));
    // The typed token must not appear anywhere in the terminal output, not even on screens that
    // were later redrawn.
    EXPECT_EQ(driver.pty().output().find("s3cr3t"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaly::cli::wizard
