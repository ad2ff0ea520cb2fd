// The writer of meta.yaml: exact texts, scalar styles that read back, instants, refusals.

#include <gtest/gtest.h>

#include "commons/context/fixtures.h"
#include "commons/context/meta.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using testing::full_meta;
using testing::instant;

// Expected text for full_meta. Keys follow the field order. Strings that look like numbers or
// booleans are quoted ('true', '22'), and a multi-line message is written as a | block with its
// indentation kept.
constexpr std::string_view k_full_document = R"(status: failed
modified_at: 2026-12-13T10:00:00.120Z
data:
  vms:
  - name: k8s-master-0
    ip_address: 10.0.0.11
    role: Master
  - name: k8s-worker-0
    ip_address: 10.0.0.21
    role: Worker
  credentials:
    control_plane_nodes:
    - hostname: 10.0.0.11
      ssh_port: 22
      ssh_user: ubuntu
      authentication: /home/operator/.ssh/id_ed25519
    worker_nodes:
    - hostname: 10.0.0.21
      ssh_port: 2222
      ssh_user: 'true'
      authentication: '22'
  preflight:
    all_critical_passed: false
    all_passed: false
    checks:
    - id: dns
      name: DNS resolution
      passed: false
      critical: true
      message: |
        lookup failed:
          no such host
    passed_count: 0
    failed_count: 1
    critical_failures: 1
    warnings: 0
  kubernetes_cluster:
    name: prod
    server_url: https://10.0.0.11:6443
    auth_method: !KubeconfigFile
      path: /home/operator/.kube/config
      context: null
  kube_api_address: 10.0.0.10
  rke2_cloud_init_enabled: true
  vm_config:
    master_count: 3
    worker_count: 2
    master_flavor: va-2-8
    worker_flavor: va-8-16
    vm_name_prefix: k8s
  merge_with_existing_kubeconfig: false
  installed_modules:
  - 0badcafe-0000-4000-8000-000000000001
  - c0ffee00-0000-4000-8000-000000000002
completed_steps_hashes:
  k8s: bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
  vm: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
)";

// On a failed write it records a non-fatal failure and returns an empty string, so the caller's
// comparison still runs and reports the difference.
std::string written(const Meta& meta) {
  auto text = meta_to_yaml(meta);
  EXPECT_TRUE(text) << text.error().chain();
  return text ? *text : std::string();
}

// A default Meta writes only three keys: empty data is written as {} rather than left out.
TEST(MetaWriterTest, MinimalDocumentIsThreeKeys) {
  Meta meta;
  meta.modified_at = instant();
  EXPECT_EQ(written(meta), "status: in_progress\nmodified_at: 2026-12-13T10:00:00Z\ndata: {}\n");
}

// Checking the exact bytes pins the format, and reading back shows that the format loses nothing
// of the value.
TEST(MetaWriterTest, FullDocumentIsExactAndReadsBack) {
  const Meta meta = full_meta();
  const std::string text = written(meta);
  EXPECT_EQ(text, k_full_document);
  auto back = meta_from_yaml(text);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, meta);
}

// The token, held as a SecretString, is written as its plain text under the tag and reads back
// equal. vms is set present and empty to check that it survives the round trip.
TEST(MetaWriterTest, ServiceAccountTokenIsWrittenUnderItsTag) {
  using config::KubernetesAuthMethod;
  Meta meta;
  meta.modified_at = instant();
  meta.data.kubernetes_cluster =
      config::KubernetesCluster{"c", "https://api:6443",
                                KubernetesAuthMethod{KubernetesAuthMethod::ServiceAccountToken{
                                    "https://api:6443", SecretString("tok-1")}}};
  meta.data.vms.emplace();
  const std::string text = written(meta);
  EXPECT_EQ(text,
            "status: in_progress\nmodified_at: 2026-12-13T10:00:00Z\ndata:\n  vms: []\n"
            "  kubernetes_cluster:\n    name: c\n    server_url: https://api:6443\n"
            "    auth_method: !ServiceAccountToken\n      server_url: https://api:6443\n"
            "      token: tok-1\n");
  auto back = meta_from_yaml(text);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, meta);
  // An empty vms written as [] must come back present and empty, not absent.
  ASSERT_TRUE(back->data.vms);
  EXPECT_TRUE(back->data.vms->empty());
}

// `ca_cert` is written after the credentials only when set, so files without it keep their bytes.
TEST(MetaWriterTest, CaCertIsWrittenOnlyWhenSet) {
  using config::KubernetesAuthMethod;
  // Text shared by all cases, up to where auth_method starts.
  const std::string head =
      "status: in_progress\nmodified_at: 2026-12-13T10:00:00Z\ndata:\n  kubernetes_cluster:\n"
      "    name: c\n    server_url: https://api:6443\n";
  const struct {
    KubernetesAuthMethod auth;
    std::string text;
  } cases[] = {
      {{KubernetesAuthMethod::ServiceAccountToken{"https://api:6443", SecretString("t"), "ca.pem"}},
       "    auth_method: !ServiceAccountToken\n      server_url: https://api:6443\n"
       "      token: t\n      ca_cert: ca.pem\n"},
      {{KubernetesAuthMethod::ClientCertificate{"https://api:6443", "c.pem", "k.pem", "/a/ca"}},
       "    auth_method: !ClientCertificate\n      server_url: https://api:6443\n"
       "      client_cert: c.pem\n      client_key: k.pem\n      ca_cert: /a/ca\n"},
      {{KubernetesAuthMethod::ClientCertificate{"https://api:6443", "c.pem", "k.pem"}},
       "    auth_method: !ClientCertificate\n      server_url: https://api:6443\n"
       "      client_cert: c.pem\n      client_key: k.pem\n"},
  };
  // Each case is written, compared byte for byte and read back to an equal value.
  for (const auto& c : cases) {
    Meta meta;
    meta.modified_at = instant();
    meta.data.kubernetes_cluster = config::KubernetesCluster{"c", "https://api:6443", c.auth};
    const std::string text = written(meta);
    EXPECT_EQ(text, head + c.text);
    auto back = meta_from_yaml(text);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_EQ(*back, meta);
  }
}

// Each text goes through a plain text field, a record text, a multi-line field and a key path,
// and must come back unchanged from a document without markers.
TEST(MetaWriterTest, TextsReadBackAsWritten) {
  // Strings that a YAML reader could take as null, a boolean, a number, a mapping, a comment, a
  // sequence or a flow collection if they were written plain. The list adds leading and trailing
  // spaces, a tab, CRLF, non-ASCII text and trailing blank lines.
  const std::string texts[] = {"", "~", "null", "Null", "true", "FALSE", "123", "+1", "0x1F", "1.5",
                               "1e3", ".inf", "a: b", "# x", " lead", "tail ", "héllo", "a\tb",
                               "a\r\nb", "l1\n  l2\n", "a\n\n", "- x", "[x]", "'q'",
                               // Values that end like the document-end marker.
                               "...", "x...", "a\n...", "a\n...\n"};
  for (const std::string& text : texts) {
    Meta meta;
    meta.modified_at = instant();
    meta.data.kube_api_address = text;
    // The same text is both the ssh_user and the key path of a node. This tests quoting where the
    // reader chooses the authentication variant from the scalar's type.
    meta.data.credentials = ClusterCredentials{{{"h", 22, text, PrivateKeyPath{text}}}, {}};
    meta.data.preflight =
        PreflightResults{true, true, {{"id", "n", true, false, text}}, 1, 0, 0, 0};
    // Used as both the key and the value, so key quoting is tested as well.
    meta.completed_steps_hashes = {{text, text}};
    const std::string doc = written(meta);
    // These marker checks run for every text, not only for the ones that look like markers.
    EXPECT_FALSE(doc.starts_with("---")) << doc;
    EXPECT_FALSE(doc.ends_with("\n...\n")) << doc;
    auto back = meta_from_yaml(doc);
    ASSERT_TRUE(back) << ::testing::PrintToString(text) << "\n" << doc << back.error().chain();
    EXPECT_EQ(*back, meta) << doc;
  }
}

// Fraction digits come in groups of three. 120 ms is written .120, not .12, 123456 µs needs six
// digits, 1 ns needs all nine, and a zero fraction is left out. Each value reads back equal.
TEST(MetaWriterTest, InstantTakesTheShortestExactFraction) {
  const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
      {0ns, "2026-12-13T10:00:00Z"},
      {120ms, "2026-12-13T10:00:00.120Z"},
      {123456us, "2026-12-13T10:00:00.123456Z"},
      {123456789ns, "2026-12-13T10:00:00.123456789Z"},
      {1ns, "2026-12-13T10:00:00.000000001Z"},
  };
  for (const auto& [extra, expected] : cases) {
    Meta meta;
    meta.modified_at = instant(extra);
    const std::string doc = written(meta);
    EXPECT_EQ(doc, "status: in_progress\nmodified_at: " + std::string(expected) + "\ndata: {}\n");
    auto back = meta_from_yaml(doc);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->modified_at, meta.modified_at);
  }
}

// A password has no written form, and a path with a byte that is not UTF-8 is refused, whether it
// is a kubeconfig path or a key path. Each case gives only the error text shown.
TEST(MetaWriterTest, RefusesWhatCannotBeWrittenBack) {
  using config::KubernetesAuthMethod;
  Meta with_password;
  with_password.data.credentials =
      ClusterCredentials{{}, {{"h", 22, "u", Password{SecretString("hunter2")}}}};
  Meta with_bad_path;
  with_bad_path.data.kubernetes_cluster =
      config::KubernetesCluster{"c", "u",
                                KubernetesAuthMethod{KubernetesAuthMethod::KubeconfigFile{
                                    std::string("/k/\xff"), std::nullopt, nullptr}}};
  Meta with_bad_key;
  with_bad_key.data.credentials =
      ClusterCredentials{{{"h", 22, "u", PrivateKeyPath{std::string("/\xc3")}}}, {}};
  const std::pair<const Meta*, std::string_view> cases[] = {
      {&with_password, "the enum variant NodeAuthentication::Password cannot be serialized"},
      {&with_bad_path, "path contains invalid UTF-8 characters"},
      {&with_bad_key, "path contains invalid UTF-8 characters"},
  };
  for (const auto& [meta, message] : cases) {
    auto text = meta_to_yaml(*meta);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().chain(), message);
    // The password's text must appear in no error chain, and this is checked for every case, not
    // only the password case.
    EXPECT_EQ(text.error().chain().find("hunter2"), std::string::npos);
  }
}

// The debug form masks the password but shows a key path quoted; the role name is the capitalised
// form the reader expects.
TEST(RecordsTest, DebugFormsHideThePassword) {
  EXPECT_EQ(debug_string(NodeAuthentication(Password{SecretString("hunter2")})), "Password(***)");
  EXPECT_EQ(debug_string(NodeAuthentication(PrivateKeyPath{"/k"})), "PrivateKeyPath(\"/k\")");
  EXPECT_EQ(vm_role_name(VMRole::Worker), "Worker");
}

}  // namespace
}  // namespace tessaly
