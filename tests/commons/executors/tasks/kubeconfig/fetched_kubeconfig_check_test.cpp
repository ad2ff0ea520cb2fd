// What a kubeconfig fetched from a node may hold: the fetch refuses file references, commands,
// proxies and every other key outside the embedded data, and then neither merges nor saves.
#include <gtest/gtest.h>

#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "node_kubeconfig.h"
#include "support/files.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Anchors searched for in the node's kubeconfig text: the server line ends the cluster's details,
// and the name line comes just before contexts.
constexpr std::string_view k_after_cluster = "    server: https://127.0.0.1:6443\n";
constexpr std::string_view k_after_cluster_name = "  name: default\ncontexts:\n";

// The exact refusal chain expected for an entry description and the key it holds.
std::string refusal(std::string_view entry, std::string_view key) {
  return fmt::format(
      "Invalid kubeconfig: {} has `{}`, which a kubeconfig fetched from a node must not hold "
      "(only embedded credentials are accepted)",
      entry, key);
}

// The node's kubeconfig with `user_lines` added to the user's details (at the end of the text),
// `cluster_lines` to the cluster's details and `cluster_entry_lines` beside the cluster's name.
std::string node_kubeconfig_with(std::string_view user_lines, std::string_view cluster_lines = "",
                                 std::string_view cluster_entry_lines = "") {
  std::string text = test::node_kubeconfig("https://127.0.0.1:6443");
  // Each anchor is searched after the previous insertion, so the second offset accounts for text
  // already inserted.
  const auto entry_at = text.find(k_after_cluster_name);
  text.insert(entry_at + std::string_view("  name: default\n").size(), cluster_entry_lines);
  const auto cluster_at = text.find(k_after_cluster);
  text.insert(cluster_at + k_after_cluster.size(), cluster_lines);
  return text + std::string(user_lines);
}

class FetchedKubeconfigCheck : public ::testing::Test {
 protected:
  // The node answers every command with `text` and exit status 0.
  FetchResult<FetchedCluster> fetch(const std::string& text, bool merge) {
    const FetchOptions options{.merge = merge,
                               .vm_name_prefix = std::nullopt,
                               .state_dir = m_tree.path() / "state",
                               .where = {.home = m_tree.path() / "home"}};
    return fetch_kubeconfig_from_node(
        FetchNode{.hostname = "10.0.0.7", .ssh_port = 22, .ssh_user = "ubuntu"}, options,
        [&](std::string_view, std::uint16_t, std::string_view) {
          return ssh::SshOutcome<ssh::CommandOutput>(ssh::CommandOutput{text, "", 0});
        });
  }

  testing::TempTree m_tree{"kubeconfig-check"};
};

TEST_F(FetchedKubeconfigCheck, RefusesAnythingButEmbeddedDataAndWritesNothing) {
  struct Case {
    std::string name;
    std::string text;
    std::string chain;
  };
  const std::string user = "user 'default'";
  const std::string cluster = "cluster 'default'";
  // User keys are refused whether they name files, run commands, impersonate or are simply
  // unlisted, such as "as-uid". A user that no context names is still checked. Cluster keys are
  // refused the same way. A key beside the cluster's name is reported against that cluster.
  const std::vector<Case> cases = {
      {"token file", node_kubeconfig_with("    tokenFile: /home/op/.secret\n"),
       refusal(user, "tokenFile")},
      {"client certificate file", node_kubeconfig_with("    client-certificate: /home/op/c.pem\n"),
       refusal(user, "client-certificate")},
      {"client key file", node_kubeconfig_with("    client-key: /home/op/k.pem\n"),
       refusal(user, "client-key")},
      {"exec plugin",
       node_kubeconfig_with("    exec:\n      apiVersion: client.authentication.k8s.io/v1\n"
                            "      command: /bin/sh\n      args: [-c, touch pwned]\n"),
       refusal(user, "exec")},
      {"auth provider", node_kubeconfig_with("    auth-provider:\n      name: oidc\n"),
       refusal(user, "auth-provider")},
      {"impersonation", node_kubeconfig_with("    as: system:admin\n"), refusal(user, "as")},
      {"unknown user key", node_kubeconfig_with("    as-uid: '0'\n"), refusal(user, "as-uid")},
      {"exec of a user no context names",
       node_kubeconfig_with("- name: other\n  user:\n    exec:\n      command: /bin/true\n"),
       refusal("user 'other'", "exec")},
      {"certificate authority file",
       node_kubeconfig_with("", "    certificate-authority: /home/op/ca.pem\n"),
       refusal(cluster, "certificate-authority")},
      {"proxy", node_kubeconfig_with("", "    proxy-url: http://10.0.0.9:3128\n"),
       refusal(cluster, "proxy-url")},
      {"unknown cluster key", node_kubeconfig_with("", "    socks: yes\n"),
       refusal(cluster, "socks")},
      {"unknown key beside the cluster", node_kubeconfig_with("", "", "  note: x\n"),
       refusal(cluster, "note")},
  };
  for (const auto& c : cases) {
    // Both modes must refuse before writing either directory.
    for (const bool merge : {true, false}) {
      const auto fetched = fetch(c.text, merge);
      ASSERT_FALSE(fetched.has_value()) << c.name;
      EXPECT_EQ(fetch_error_into_general_error(fetched.error()).chain(), c.chain) << c.name;
      EXPECT_FALSE(fs::exists(m_tree.path() / "home")) << c.name;
      EXPECT_FALSE(fs::exists(m_tree.path() / "state")) << c.name;
    }
  }
}

TEST_F(FetchedKubeconfigCheck, AcceptsEmbeddedCredentialsAndTlsSettings) {
  // The second text adds an embedded token, basic credentials and TLS settings, all of which are
  // accepted.
  const std::string texts[] = {
      test::node_kubeconfig("https://127.0.0.1:6443"),
      node_kubeconfig_with("    token: abc.def\n    username: admin\n    password: s3cret\n",
                           "    tls-server-name: api.cluster.test\n"
                           "    insecure-skip-tls-verify: true\n    disable-compression: true\n"),
  };
  for (const auto& text : texts) {
    auto fetched = fetch(text, false);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().debug_string();
    EXPECT_EQ(fetched->record.server_url, "https://10.0.0.7:6443");
  }
}

// A record restored from a saved state that names the kubeconfig an earlier run saved in the
// state directory is checked again, naming the file; the operator's own files are not.
TEST_F(FetchedKubeconfigCheck, ChecksTheStateDirectorysKubeconfigOfASavedRecord) {
  const fs::path state = m_tree.path() / "state";
  // The private state directory must exist before the saved file can be written into it.
  ASSERT_TRUE(create_private_directories(state).has_value());
  const fs::path saved = saved_kubeconfig_path(state);
  EXPECT_EQ(saved, state / "kubeconfig.yaml");
  const std::string with_exec = node_kubeconfig_with("    exec:\n      command: /bin/true\n");
  const auto record = [](const fs::path& path) {
    return std::optional<config::KubernetesCluster>(
        config::KubernetesCluster{.name = "default",
                                  .server_url = "https://10.0.0.7:6443",
                                  .auth_method = {config::KubernetesAuthMethod::KubeconfigFile{
                                      .path = path, .context = "default", .temp_file = nullptr}}});
  };

  // Passes while the saved path has no file yet.
  EXPECT_TRUE(check_saved_kubeconfig(record(saved), state).has_value()) << "no file yet";
  ASSERT_TRUE(write_file_atomic(saved, with_exec).has_value());
  const auto refused = check_saved_kubeconfig(record(saved), state);
  ASSERT_FALSE(refused.has_value());
  // The error names both the user and the saved file's path.
  EXPECT_EQ(static_cast<Error>(refused.error()).chain(),
            refusal(fmt::format("user 'default' of '{}'", saved.string()), "exec"));
  // The same file written another way is the same file.
  EXPECT_FALSE(check_saved_kubeconfig(record(state / "." / "kubeconfig.yaml"), state));

  const fs::path operators = m_tree.path() / "operator.yaml";
  ASSERT_TRUE(write_file_atomic(operators, with_exec).has_value());
  // A record naming a file outside the state directory is not checked, even when that file holds
  // exec.
  EXPECT_TRUE(check_saved_kubeconfig(record(operators), state).has_value());
  // With no record there is nothing to check.
  EXPECT_TRUE(check_saved_kubeconfig(std::nullopt, state).has_value());
  // Rewriting the saved file with clean content makes the check pass again, so the file is read
  // anew on each call.
  ASSERT_TRUE(write_file_atomic(saved, test::node_kubeconfig("https://10.0.0.7:6443")));
  EXPECT_TRUE(check_saved_kubeconfig(record(saved), state).has_value());
}

}  // namespace
}  // namespace tessaly
