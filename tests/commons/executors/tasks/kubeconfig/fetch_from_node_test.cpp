/*
 * Tests fetch_kubeconfig_from_node with the SSH step replaced by a lambda that records each
 * command as "host:port command" and returns a scripted outcome. The fixture points state_dir and
 * home into a temporary tree that starts empty. The tests check four things: failures, in either
 * mode, write neither directory; without merging, a private file saved in the state directory is
 * removed unless keep() is called; a symlink in its place is refused; merging writes the home
 * kubeconfig under the prefix.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "node_kubeconfig.h"
#include "support/files.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The node's kubeconfig with a loopback server. The success tests show the fetched record uses the
// node's hostname with the same port 6443.
const std::string k_node_kubeconfig = test::node_kubeconfig("https://127.0.0.1:6443");

// The helper takes status before err, while CommandOutput is built as out, err, status.
ssh::CommandOutput printed(std::string out, std::optional<std::int32_t> status = 0,
                           std::string err = "") {
  return ssh::CommandOutput{std::move(out), std::move(err), status};
}

class FetchFromNode : public ::testing::Test {
 protected:
  // merge chooses between home/.kube/config and state/kubeconfig.yaml. A prefix, when set, becomes
  // the record, context and user name; otherwise the name is "default".
  FetchOptions options(bool merge, std::optional<std::string> prefix = std::nullopt) const {
    return FetchOptions{.merge = merge,
                        .vm_name_prefix = std::move(prefix),
                        .state_dir = m_tree.path() / "state",
                        .where = {.home = m_tree.path() / "home"}};
  }

  // Every fetch goes to port 2222 as user ubuntu. The lambda returns a copy of `answer` for each
  // command it is asked to run.
  FetchResult<FetchedCluster> fetch(ssh::SshOutcome<ssh::CommandOutput> answer,
                                    const FetchOptions& fetch_options,
                                    const std::string& host = "10.0.0.7") {
    const FetchNode node{.hostname = host, .ssh_port = 2222, .ssh_user = "ubuntu"};
    return fetch_kubeconfig_from_node(
        node, fetch_options,
        [&](std::string_view to, std::uint16_t port, std::string_view command) {
          m_commands.push_back(fmt::format("{}:{} {}", to, port, command));
          return answer;
        });
  }

  // Holds only because nothing in the fixture creates either directory beforehand.
  bool nothing_written() const {
    return !fs::exists(m_tree.path() / "home") && !fs::exists(m_tree.path() / "state");
  }

  testing::TempTree m_tree{"kubeconfig-fetch"};
  std::vector<std::string> m_commands;
};

TEST_F(FetchFromNode, FailuresNameTheCauseAndWriteNothing) {
  // Appending a second YAML document makes the text fail as a single document.
  std::string two_documents(k_node_kubeconfig);
  two_documents += "---\nkind: Config\n";
  // Removing the current-context line lets the text parse but leaves no context to use.
  std::string no_current(k_node_kubeconfig);
  no_current.erase(no_current.find("current-context"),
                   std::string("current-context: default\n").size());
  struct Case {
    std::string name;
    ssh::SshOutcome<ssh::CommandOutput> answer;
    std::string host;
    std::string chain;  // "*" at the end: a prefix
  };
  // Exit codes print as Some(1) or None. A stderr byte that is not UTF-8 is replaced in the
  // message, while the same flaw in stdout fails the fetch. Parse errors are matched by prefix
  // only, since the parser's detail follows. "no host!" fails when the server URL is built from
  // the hostname.
  const std::vector<Case> cases = {
      {"ssh error", tl::unexpected(ssh::SshFailure(ssh::SshError::connect("refused"))), "10.0.0.7",
       "I/O error: " + ssh::SshError::connect("refused").display()},
      {"exit 1", printed("", 1, "cat: /etc/rancher/rke2/rke2.yaml: No such file\n"), "10.0.0.7",
       "I/O error: Failed to fetch kubeconfig from remote node. Exit code: Some(1)\nstderr: "
       "cat: /etc/rancher/rke2/rke2.yaml: No such file\n"},
      {"no status", printed("", std::nullopt, "\xff"), "10.0.0.7",
       "I/O error: Failed to fetch kubeconfig from remote node. Exit code: None\nstderr: "
       "\xEF\xBF\xBD"},
      {"not utf-8", printed("kind: Config\n\xff\n"), "10.0.0.7",
       "I/O error: stream did not contain valid UTF-8"},
      {"empty", printed(""), "10.0.0.7", "Kubeconfig YAML parse/serialize error*"},
      {"two documents", printed(two_documents), "10.0.0.7",
       "Kubeconfig YAML parse/serialize error*"},
      {"no current context", printed(no_current), "10.0.0.7",
       "No current context found in fetched kubeconfig"},
      {"bad host", printed(std::string(k_node_kubeconfig)), "no host!",
       "Invalid server URL: https://no host!:6443"},
  };
  for (const auto& c : cases) {
    // Both modes must fail the same way and before anything is written.
    for (const bool merge : {true, false}) {
      const auto fetched = fetch(c.answer, options(merge), c.host);
      ASSERT_FALSE(fetched.has_value()) << c.name;
      const std::string chain = fetch_error_into_general_error(fetched.error()).chain();
      if (c.chain.ends_with('*')) {
        EXPECT_TRUE(chain.starts_with(c.chain.substr(0, c.chain.size() - 1))) << chain;
      } else {
        EXPECT_EQ(chain, c.chain) << c.name;
      }
      EXPECT_EQ(chain.find("R0hJ"), std::string::npos) << c.name;
      EXPECT_TRUE(nothing_written()) << c.name;
    }
  }
  // The command sent is fixed: sudo cat of the RKE2 kubeconfig, addressed to the node's host and
  // SSH port.
  EXPECT_EQ(m_commands.front(), "10.0.0.7:2222 sudo cat /etc/rancher/rke2/rke2.yaml");
}

TEST_F(FetchFromNode, WithoutMergingKeepsAPrivateFileInTheStateDirUntilKept) {
  struct Case {
    std::optional<std::string> prefix;
    std::string name;
  };
  const Case cases[] = {{std::nullopt, "default"}, {"k8s", "k8s"}};
  for (const auto& c : cases) {
    const fs::path saved = m_tree.path() / "state" / "kubeconfig.yaml";
    {
      auto fetched = fetch(printed(std::string(k_node_kubeconfig)), options(false, c.prefix));
      ASSERT_TRUE(fetched.has_value()) << fetched.error().debug_string();
      EXPECT_EQ(fetched->record.name, c.name);
      EXPECT_EQ(fetched->record.server_url, "https://10.0.0.7:6443");
      const auto& file =
          std::get<config::KubernetesAuthMethod::KubeconfigFile>(fetched->record.auth_method.value);
      EXPECT_EQ(file.path, saved);
      EXPECT_EQ(file.context, c.name);
      // A null temp_file means the record points at the saved file itself, not at a temporary.
      EXPECT_EQ(file.temp_file, nullptr);
      struct stat st {};
      ASSERT_EQ(::stat(saved.c_str(), &st), 0);
      // Masked to the permission bits, the mode must be exactly owner read and write.
      EXPECT_EQ(st.st_mode & 07777, 0600);
      const auto doc = kube::read_kubeconfig_file(saved).value();
      EXPECT_EQ(doc.current_context, c.name);
      // The user entry is renamed to the record's name as well as the context.
      EXPECT_EQ(doc.users[0].name, c.name);
    }
    // Dropped without keep(): an access check refused the record.
    EXPECT_FALSE(fs::exists(saved));
    auto kept = fetch(printed(std::string(k_node_kubeconfig)), options(false, c.prefix));
    ASSERT_TRUE(kept.has_value());
    kept->saved.keep();
    // A second fetch writes over the regular file a first fetch kept, so a kept file does not
    // block a later fetch.
    kept = fetch(printed(std::string(k_node_kubeconfig)), options(false, c.prefix));
    kept->saved.keep();
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(m_tree.path() / "home"));
    // Removed so the next case starts without the file.
    fs::remove(saved);
  }
}

// A link where the saved kubeconfig belongs is refused by name, and its target is not written.
TEST_F(FetchFromNode, WithoutMergingALinkInPlaceOfTheSavedFileIsNotWrittenThrough) {
  const fs::path state = m_tree.path() / "state";
  const fs::path outside = m_tree.path() / "outside";
  fs::create_directories(state);
  // Both a link to an existing file and a dangling link must be refused by name.
  for (const bool dangling : {false, true}) {
    fs::remove(outside);
    fs::remove(state / "kubeconfig.yaml");
    if (!dangling) {
      // The operator's file content must survive the refused write.
      ASSERT_TRUE(write_file_atomic(outside, "the operator's own\n"));
    }
    fs::create_symlink(outside, state / "kubeconfig.yaml");
    const auto fetched = fetch(printed(std::string(k_node_kubeconfig)), options(false));
    ASSERT_FALSE(fetched.has_value()) << dangling;
    EXPECT_EQ(fetch_error_into_general_error(fetched.error()).chain(),
              "I/O error: Failed to write '" + (state / "kubeconfig.yaml").string() +
                  "': " + std::string(k_symbolic_link_refused));
    EXPECT_TRUE(fs::is_symlink(state / "kubeconfig.yaml"));
    // A dangling link's target must stay absent, so nothing is created through the link.
    EXPECT_EQ(fs::exists(outside), !dangling);
    if (!dangling) {
      EXPECT_EQ(read_file(outside).value_or(""), "the operator's own\n");
    }
  }
}

TEST_F(FetchFromNode, MergesUnderThePrefixIntoTheOperatorsKubeconfig) {
  // An IPv6 hostname is bracketed in the server URL. Merging writes only home/.kube/config and
  // creates no state directory.
  const auto fetched =
      fetch(printed(std::string(k_node_kubeconfig)), options(true, "k8s"), "fd00::7");
  ASSERT_TRUE(fetched.has_value()) << fetched.error().debug_string();
  EXPECT_EQ(fetched->record.name, "k8s");
  EXPECT_EQ(fetched->record.server_url, "https://[fd00::7]:6443");
  EXPECT_TRUE(fs::exists(m_tree.path() / "home" / ".kube" / "config"));
  EXPECT_FALSE(fs::exists(m_tree.path() / "state"));
}

}  // namespace
}  // namespace tessaly
