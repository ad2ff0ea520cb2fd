/*
 * Tests how a kubeconfig fetched from a node is merged into the operator's kubeconfig, and the
 * document helpers behind that merge. The fixture places a fake home inside a temporary tree. Its
 * merge() parses the fetched text, looks up the existing file with find_existing_kubeconfig, and
 * hands both to merge_fetched_kubeconfig with the fetched context "default" and the requested
 * name. Tests check the returned cluster record, file modes, the rewritten YAML and the log lines.
 * When kubectl is installed, they also check what kubectl reads back. The later plain tests call
 * unique_context_name, credentials_fingerprint, rename_kubeconfig_entries and
 * cluster_from_kubeconfig_context directly on parsed documents.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "node_kubeconfig.h"
#include "testing/kubectl.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

const std::string k_fetched_text = test::node_kubeconfig("https://10.0.0.5:6443");

// Already holds the contexts "mine", "default" and "default-1", so a merge under "default" must
// choose "default-2". The x- keys are unknown fields that must survive the round trip as kept
// entries.
constexpr std::string_view k_operator_text = R"(apiVersion: v1
kind: Config
current-context: mine
x-operator-note: keep me
clusters:
- name: mine
  cluster:
    server: https://192.0.2.1:6443
    x-cluster-note: keep me too
contexts:
- name: mine
  context: {cluster: mine, user: mine}
- name: default
  context: {cluster: mine, user: mine}
- name: default-1
  context: {cluster: mine, user: mine}
users:
- name: mine
  user: {token: abc}
)";

// Unwraps the parse result directly, so each caller assumes the text parses.
kube::Kubeconfig parse(std::string_view text) { return kube::parse_kubeconfig_yaml(text).value(); }

// Reads the whole file into a string, so tests can compare contents byte for byte before and after
// a merge.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The 07777 mask keeps the permission bits plus setuid, setgid and sticky. A failed stat is
// recorded as a non-fatal failure, and the zeroed struct then yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// A failed kubectl run is reported with its stderr, but stdout is still split on newlines. Because
// getline stops at the end, a trailing newline adds no empty last element.
std::vector<std::string> kubectl_lines(const fs::path& kubeconfig, std::vector<std::string> args) {
  const auto outcome = testing::run_kubectl(kubeconfig, std::move(args));
  EXPECT_TRUE(outcome.success()) << outcome.stderr_text;
  std::vector<std::string> lines;
  std::istringstream in(outcome.stdout_text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets the process umask to 0 for one scope and restores the old mask in the destructor. With it
// in place, the observed modes are exactly what the code under test asks for. Copying is deleted
// so the restore happens only once.
class UmaskZero {
 public:
  UmaskZero() : m_old(::umask(0)) {}
  ~UmaskZero() { ::umask(m_old); }
  UmaskZero(const UmaskZero&) = delete;
  UmaskZero& operator=(const UmaskZero&) = delete;

 private:
  mode_t m_old;
};

class KubeconfigMerge : public ::testing::Test {
 protected:
  fs::path home() const { return m_tree.path() / "home"; }
  // The home-relative location that find_existing_kubeconfig checks when no explicit path is
  // given.
  fs::path operator_file() const { return home() / ".kube" / "config"; }

  // The ofstream temporary is flushed and closed at the end of its statement, before chmod runs.
  // chmod then sets the exact mode regardless of umask.
  void write_operator_file(std::string_view text, mode_t mode) {
    fs::create_directories(operator_file().parent_path());
    std::ofstream(operator_file()) << text;
    ::chmod(operator_file().c_str(), mode);
  }

  // The fetched context is always "default"; name is the context name the caller wants. Only home
  // is set, so no explicit kubeconfig path is used. The existing file is looked up afresh on each
  // call, so a second merge sees what the first one wrote.
  FetchResult<config::KubernetesCluster> merge(std::string_view name = "default",
                                               std::string_view fetched = k_fetched_text) {
    const KubeconfigLocations where{.home = home()};
    return merge_fetched_kubeconfig(parse(fetched), "default", name,
                                    find_existing_kubeconfig(where), where);
  }

  testing::TempTree m_tree{"kubeconfig-merge"};
};

TEST_F(KubeconfigMerge, WithoutOperatorFileWritesAPrivateOneThatKubectlReads) {
  test::LogCapture log;
  // With umask 0, the 0700 and 0600 checked below can only come from the merge itself.
  UmaskZero umask_zero;
  const auto record = merge("k8s");
  ASSERT_TRUE(record.has_value()) << record.error().debug_string();
  EXPECT_EQ(record->name, "k8s");
  EXPECT_EQ(record->server_url, "https://10.0.0.5:6443");
  const auto& file =
      std::get<config::KubernetesAuthMethod::KubeconfigFile>(record->auth_method.value);
  EXPECT_EQ(file.path, operator_file());
  EXPECT_EQ(file.context, "k8s");
  // No temporary file is attached to the record, only the path and context.
  EXPECT_EQ(file.temp_file, nullptr);
  EXPECT_EQ(mode_of(home() / ".kube"), 0700);
  EXPECT_EQ(mode_of(operator_file()), 0600);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "INFO Using kubeconfig context name: k8s",
                "INFO ✓ Kubernetes configuration saved to: " + operator_file().string(),
            }));
  // The skip comes after the file-level checks, so those still run on hosts without kubectl.
  if (!testing::kubectl_available()) GTEST_SKIP() << "kubectl is not installed";
  EXPECT_EQ(kubectl_lines(operator_file(), {"config", "current-context"}),
            std::vector<std::string>{"k8s"});
  const auto view = testing::kubectl_config_view(operator_file());
  // The user and cluster entries were renamed from "default" to "k8s" along with the context, and
  // the key data was carried over unchanged.
  EXPECT_EQ(view["users"][0]["name"], "k8s");
  EXPECT_EQ(view["users"][0]["user"]["client-key-data"], "R0hJ");
  EXPECT_EQ(view["contexts"][0]["context"]["cluster"], "k8s");
}

TEST_F(KubeconfigMerge, AddsAFreeNameKeepsTheOperatorsFileAndReusesItNextTime) {
  // The mode 0640 is checked after the merge to show that an existing file keeps its permissions.
  write_operator_file(k_operator_text, 0640);
  test::LogCapture log;
  const auto record = merge();
  ASSERT_TRUE(record.has_value()) << record.error().debug_string();
  EXPECT_EQ(record->name, "default-2");
  EXPECT_EQ(record->server_url, "https://10.0.0.5:6443");
  EXPECT_EQ(mode_of(operator_file()), 0640);
  const auto written = parse(slurp(operator_file()));
  EXPECT_EQ(written.current_context, "mine");
  // Exactly one kept top-level key means x-operator-note survived. The cluster-level kept entry is
  // x-cluster-note.
  ASSERT_EQ(written.kept.size(), 1U);
  EXPECT_EQ(*written.kept.begin()->first.as_text(), "x-operator-note");
  EXPECT_EQ(written.clusters[0].cluster->kept.size(), 1U);
  EXPECT_EQ(log.lines().front(),
            "INFO Merging with existing kubeconfig at: " + operator_file().string());

  // The same cluster again: the context written above is reused and the file left alone.
  const std::string bytes = slurp(operator_file());
  // Comparing mtime catches a rewrite that happens to produce identical bytes.
  const auto mtime = fs::last_write_time(operator_file());
  const auto again = merge();
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  EXPECT_EQ(again->name, "default-2");
  EXPECT_EQ(slurp(operator_file()), bytes);
  EXPECT_EQ(fs::last_write_time(operator_file()), mtime);
  EXPECT_EQ(log.lines().back(),
            "INFO Existing kubeconfig already contains identical credentials; reusing context "
            "'default-2' instead of creating a duplicate");

  if (!testing::kubectl_available()) GTEST_SKIP() << "kubectl is not installed";
  // The new context appears beside the three the operator already had, while current-context stays
  // on the operator's choice.
  EXPECT_EQ(kubectl_lines(operator_file(), {"config", "get-contexts", "-o", "name"}),
            (std::vector<std::string>{"default", "default-1", "default-2", "mine"}));
  EXPECT_EQ(kubectl_lines(operator_file(), {"config", "current-context"}),
            std::vector<std::string>{"mine"});
}

// "default" is taken by a cluster and "default-1" by a user, so the merge skips both and picks
// "default-2". The file has no current-context, so the new context becomes the current one.
TEST_F(KubeconfigMerge, NamesTakenByAClusterOrUserAreAvoidedAndCurrentContextIsSetWhenAbsent) {
  write_operator_file(R"(clusters:
- name: default
  cluster: {server: "https://192.0.2.1:6443"}
users:
- name: default-1
  user: {token: abc}
)",
                      0600);
  const auto record = merge();
  ASSERT_TRUE(record.has_value()) << record.error().debug_string();
  EXPECT_EQ(record->name, "default-2");
  EXPECT_EQ(record->server_url, "https://10.0.0.5:6443");
  EXPECT_EQ(parse(slurp(operator_file())).current_context, "default-2");
}

TEST_F(KubeconfigMerge, RefusesAContextThatWouldUseTheOperatorsEntryAndWritesNothing) {
  // The fetched context's cluster is not named like the context, so the rename leaves it and
  // the operator's cluster of that name would win the merge.
  write_operator_file(R"(clusters:
- name: rke
  cluster: {server: "https://192.0.2.1:6443"}
)",
                      0600);
  // Renames the context's cluster reference and the cluster entry's name line (the one followed by
  // "contexts") to "rke". The context itself stays "default".
  std::string fetched(k_fetched_text);
  for (const std::string_view from : {"cluster: default", "  name: default\ncontexts"}) {
    // Swaps the first "default" (7 characters) for "rke", for example "cluster: default" becomes
    // "cluster: rke".
    const std::string to = std::string(from).replace(from.find("default"), 7, "rke");
    fetched.replace(fetched.find(from), from.size(), to);
  }
  // Kept so the test can prove the refused merge wrote nothing.
  const std::string before = slurp(operator_file());
  const auto record = merge("default", fetched);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(fetch_error_into_general_error(record.error()).chain(),
            "Kubeconfig error: context 'default' would not use the fetched cluster credentials");
  EXPECT_EQ(slurp(operator_file()), before);
}

TEST_F(KubeconfigMerge, ASymlinkedFileStaysALinkAndBadFilesAreRefusedUntouched) {
  const fs::path real = m_tree.path() / "real-config";
  std::ofstream(real) << k_operator_text;
  fs::create_directories(operator_file().parent_path());
  fs::create_symlink(real, operator_file());
  ASSERT_TRUE(merge().has_value());
  EXPECT_TRUE(fs::is_symlink(operator_file()));
  // The write went through the link: the real file now holds the operator's three contexts plus
  // "default-2".
  EXPECT_EQ(parse(slurp(real)).contexts.size(), 4U);

  struct Case {
    std::string text;
    std::string chain_start;
  };
  // Malformed YAML and a document of another kind are both refused as read errors. A minimal valid
  // Config merges.
  const Case cases[] = {
      {"clusters: [", "Kubeconfig YAML parse/serialize error: Failed to read kubeconfig '"},
      {"kind: Other\n", "Kubeconfig YAML parse/serialize error: Failed to read kubeconfig '"},
      {"kind: Config\napiVersion: v1\n", ""},  // merges: no error
  };
  for (const auto& c : cases) {
    // The real file is rewritten directly, so operator_file stays a symlink pointing at the new
    // contents.
    std::ofstream(real) << c.text;
    const auto record = merge();
    // An empty chain_start marks the case that must succeed.
    if (c.chain_start.empty()) {
      EXPECT_TRUE(record.has_value());
      continue;
    }
    ASSERT_FALSE(record.has_value()) << c.text;
    EXPECT_TRUE(fetch_error_into_general_error(record.error()).chain().starts_with(c.chain_start))
        << fetch_error_into_general_error(record.error()).chain();
    // A refused file must be left exactly as it was.
    EXPECT_EQ(slurp(real), c.text);
  }
}

// "x" is taken by the contexts "x" and "x-1" and by the user "x-2", so the first free suffix is
// "x-3". Cluster and user names count as well: "c" gives "c-1" and "u" gives "u-1". An unused base
// comes back as is, and so does any base when there is no document.
TEST(KubeconfigDocument, UniqueNameIsFreeAmongContextsClustersAndUsers) {
  const auto doc = parse(R"(clusters:
- name: c
contexts:
- name: x
  context: {cluster: c}
- name: x-1
  context: {cluster: c}
users:
- name: u
- name: x-2
)");
  struct Case {
    std::string base;
    std::string expected;
  };
  const Case cases[] = {{"x", "x-3"}, {"c", "c-1"}, {"u", "u-1"}, {"free", "free"}};
  for (const auto& c : cases) EXPECT_EQ(unique_context_name(c.base, &doc), c.expected);
  EXPECT_EQ(unique_context_name("x", nullptr), "x");
}

// Namespace and preferences leave the fingerprint alone. Different key data, an added empty token,
// an explicit insecure-skip-tls-verify:false, or dropping the user reference all change it.
TEST(KubeconfigDocument, CredentialsFingerprintCoversCredentialsOnly) {
  const std::string base(k_fetched_text);
  const auto fingerprint = [](std::string text) {
    return credentials_fingerprint(parse(text), "default");
  };
  // Replaces only the first occurrence of from in a copy of the base text.
  const auto changed = [&base](std::string_view from, std::string_view to) {
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const auto reference = fingerprint(base);
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(reference->size(), 64U);

  struct Case {
    std::string text;
    bool same;
  };
  const Case cases[] = {
      {changed("    user: default\n", "    user: default\n    namespace: kube-system\n"), true},
      {changed("preferences: {}\n", "preferences: {colors: true}\n"), true},
      {changed("client-key-data: R0hJ", "client-key-data: R0hK"), false},
      {changed("client-key-data: R0hJ", "client-key-data: R0hJ\n    token: \"\""), false},
      {changed("server: https://10.0.0.5:6443",
               "server: https://10.0.0.5:6443\n    insecure-skip-tls-verify: false"),
       false},
      {changed("    user: default\n", ""), false},
  };
  for (const auto& c : cases) {
    // Compares the optional results, so a nullopt fingerprint is also caught as a difference.
    EXPECT_EQ(fingerprint(c.text) == reference, c.same) << c.text;
  }
  // Entry names do not count.
  auto renamed = parse(base);
  rename_kubeconfig_entries(renamed, "default", "other");
  EXPECT_EQ(credentials_fingerprint(renamed, "other"), reference);
  // Map settings count regardless of their order; a missing context or cluster has none.
  const auto provider = [](std::string_view settings) {
    // Doubled braces are literal YAML braces in fmt::format. The single {} inside auth-provider
    // config receives the settings map under test.
    return credentials_fingerprint(parse(fmt::format(R"(clusters:
- name: c
  cluster: {{server: "https://h:1"}}
contexts:
- name: x
  context: {{cluster: c, user: u}}
- name: lost
  context: {{cluster: nowhere}}
users:
- name: u
  user: {{auth-provider: {{name: oidc, config: {}}}}}
)",
                                                     settings)),
                                   "x");
  };
  EXPECT_EQ(provider("{a: '1', b: '2'}"), provider("{b: '2', a: '1'}"));
  EXPECT_NE(provider("{a: '1', b: '2'}"), provider("{a: '1', b: '3'}"));
  // The context names a cluster that does not exist. The last check asks for a context that is not
  // there at all.
  const auto doc = parse("contexts:\n- name: lost\n  context: {cluster: nowhere}\n");
  EXPECT_EQ(credentials_fingerprint(doc, "lost"), std::nullopt);
  EXPECT_EQ(credentials_fingerprint(doc, "absent"), std::nullopt);
}

// Only the entries named "a" and references to them are renamed. Look-alike values such as
// tls-server-name, namespace and username stay "a", and context "b"'s user reference to "b" is
// untouched.
TEST(KubeconfigDocument, RenameTouchesNamesAndReferencesOnly) {
  auto doc = parse(R"(clusters:
- name: a
  cluster: {server: "https://a:1", tls-server-name: a}
contexts:
- name: a
  context: {cluster: a, user: a, namespace: a}
- name: b
  context: {cluster: a, user: b}
current-context: a
users:
- name: a
  user: {username: a}
)");
  rename_kubeconfig_entries(doc, "a", "n");
  EXPECT_EQ(doc.current_context, "n");
  EXPECT_EQ(doc.clusters[0].name, "n");
  EXPECT_EQ(doc.clusters[0].cluster->tls_server_name, "a");
  EXPECT_EQ(doc.contexts[0].name, "n");
  EXPECT_EQ(doc.contexts[0].context->cluster, "n");
  EXPECT_EQ(doc.contexts[0].context->user, "n");
  EXPECT_EQ(doc.contexts[0].context->namespace_name, "a");
  EXPECT_EQ(doc.contexts[1].name, "b");
  EXPECT_EQ(doc.contexts[1].context->user, "b");
  EXPECT_EQ(doc.users[0].name, "n");
  EXPECT_EQ(doc.users[0].user->username, "a");
}

// Each broken context fails at its own step: missing context, context without details, missing
// cluster, cluster without details, and cluster without a server.
TEST(KubeconfigDocument, ClusterRecordNamesWhatIsMissing) {
  const auto doc = parse(R"(clusters:
- name: ok
  cluster: {server: "https://h:6443"}
- name: bare
- name: serverless
  cluster: {tls-server-name: h}
contexts:
- name: good
  context: {cluster: ok, user: nobody}
- name: empty
- name: lost
  context: {cluster: gone}
- name: bare
  context: {cluster: bare}
- name: serverless
  context: {cluster: serverless}
)");
  struct Case {
    std::string context;
    std::string error;
  };
  const Case cases[] = {
      {"good", ""},
      {"absent", "Invalid kubeconfig: context 'absent' not found"},
      {"empty", "Invalid kubeconfig: context 'empty' has no context details"},
      {"lost", "Invalid kubeconfig: cluster 'gone' not found"},
      {"bare", "Invalid kubeconfig: cluster 'bare' has no cluster details"},
      {"serverless", "Invalid kubeconfig: cluster 'serverless' has no server URL"},
  };
  for (const auto& c : cases) {
    // "/k/config" is passed as the kubeconfig path for the resulting record.
    const auto record = cluster_from_kubeconfig_context(doc, c.context, "/k/config");
    if (c.error.empty()) {
      ASSERT_TRUE(record.has_value());
      // Context "good" references user "nobody", which does not exist, and still succeeds, so
      // users are not checked here.
      EXPECT_EQ(record->server_url, "https://h:6443");
      EXPECT_EQ(record->name, "good");
      continue;
    }
    ASSERT_FALSE(record.has_value()) << c.context;
    // Every failure has the same InvalidKubeconfig kind; only the message differs.
    EXPECT_EQ(record.error().kind(), cluster::ClusterError::Kind::InvalidKubeconfig);
    EXPECT_EQ(Error(record.error()).chain(), c.error);
  }
}

}  // namespace
}  // namespace tessaly
