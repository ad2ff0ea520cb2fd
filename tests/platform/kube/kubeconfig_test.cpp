// The kubeconfig document: round trips that keep unknown keys, bad input, the file reader's
// encodings and documents, and the merge rules.

#include "platform/kube/kubeconfig.h"

#include <gtest/gtest.h>

#include "platform/kube/fixtures.h"
#include "testing/temp_tree.h"

namespace tessaly::kube {
namespace {

using test::k_rich;
using test::write_text;
using testing::TempTree;

// The rich fixture is parsed, written, and parsed again, and the result must equal the first
// parse. Writing that second parse must give back the same text byte for byte, so the writer
// settles after one pass.
TEST(KubeconfigDocument, RoundTripKeepsEveryKey) {
  const Kubeconfig doc = parse_kubeconfig_yaml(k_rich).value();
  const std::string written = write_kubeconfig_yaml(doc).value();
  EXPECT_EQ(parse_kubeconfig_yaml(written).value(), doc);
  EXPECT_EQ(write_kubeconfig_yaml(parse_kubeconfig_yaml(written).value()).value(), written);
  // The typed model has no field for any of these keys, so finding each one in the output shows it
  // was carried through rather than dropped. Each key is streamed into the failure message, so a
  // missing one is named.
  for (const char* key : {"unknown-cluster-key", "entry-extra", "extension-extra", "as-uid",
                          "context-extra", "top-level-extra"}) {
    EXPECT_NE(written.find(key), std::string::npos) << key;
  }
  // The known keys come first, in kubectl's order, then the kept ones.
  EXPECT_LT(written.find("clusters:"), written.find("users:"));
  EXPECT_LT(written.find("current-context:"), written.find("kind:"));
  // The top-level extensions list has to be written before the kept key top-level-extra, so kept
  // keys follow every known one even at the top level.
  EXPECT_LT(written.find("extensions:\n- name: top"), written.find("top-level-extra"));
  // A token and a hex-looking password that YAML could read as numbers must come back as the exact
  // text of the fixture.
  EXPECT_EQ(*doc.users[0].user->token, SecretString("123"));
  EXPECT_EQ(*doc.users[3].user->password, SecretString("0x10"));
  EXPECT_EQ(context_names(doc), (std::vector<std::string>{"main", "other"}));
  // This is an ASSERT, so the dereference on the next line never runs on a null result.
  ASSERT_NE(find_cluster(doc, "yes"), nullptr);
  EXPECT_EQ(find_cluster(doc, "yes")->cluster->insecure_skip_tls_verify, true);
}

// Unquoted numbers and booleans in name, token and as are kept as their source text and are not
// refused for their type. The clusters key is absent, so clusters is an empty list.
TEST(KubeconfigDocument, ReadsAnyScalarAsText) {
  const Kubeconfig doc =
      parse_kubeconfig_yaml("users: [{name: 7, user: {token: 12345, as: true}}]").value();
  EXPECT_EQ(doc.users[0].name, "7");
  EXPECT_EQ(*doc.users[0].user->token, SecretString("12345"));
  EXPECT_EQ(*doc.users[0].user->as, "true");
  EXPECT_TRUE(doc.clusters.empty());
}

// Each row pairs input that must fail with a fragment the error chain has to contain. Some rows
// also pin the reported line and column.
TEST(KubeconfigDocument, RefusesBadInputWithoutQuotingIt) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"kind: Config\n---\nkind: Config\n", "more than one document"},
      {"clusters: 5\n", "clusters: invalid type"},
      {"clusters: [{name: a, cluster: {server: x, server: y}}]\n",
       "duplicate field `server` at line 1 column 31"},
      {"x: 1\nx: 2\n", "duplicate field `x`"},
      {"kind: Pod\n", "kind: unsupported kind, expected `Config` at line 1 column 7"},
      {"apiVersion: v2\n", "apiVersion: unsupported apiVersion, expected `v1`"},
      {"users: [{name: a, user: {token: [secret-value]}}]\n", "users[0].user.token: invalid type"},
      {"clusters: [{name: a, cluster: {insecure-skip-tls-verify: secret-value}}]\n",
       "insecure-skip-tls-verify: invalid type"},
      {"contexts: [{context: {cluster: a}}]\n", "missing field `name`"},
      {"users: [{name: a, user: {password: secret-value: x}}]\n", "line 1"},
      {"secret-value\n", "invalid type: string, expected struct Config"},
      {"users: [{name: a, user: secret-value}]\n",
       "users[0].user: invalid type: string, expected struct AuthInfo at line 1 column 25"},
      {"users: [{name: a, user: {as-groups: secret-value}}]\n",
       "users[0].user.as-groups: invalid type: string, expected a sequence"},
      {"clusters: [{name: a, cluster: {disable-compression: !!bool secret-value}}]\n",
       "disable-compression: invalid type: string, expected a boolean"},
  };
  // ASSERT_FALSE ends the loop at the first input that parses, so error() is only read from a
  // failed result.
  for (const Case& c : cases) {
    const Result<Kubeconfig> doc = parse_kubeconfig_yaml(c.text);
    ASSERT_FALSE(doc) << c.text;
    const std::string message = doc.error().chain();
    EXPECT_NE(message.find(c.error), std::string::npos) << c.text << " -> " << message;
    // Wherever an input holds secret-value, that text must not appear in the error, even when the
    // error is about that very value.
    EXPECT_EQ(message.find("secret-value"), std::string::npos) << message;
  }
}

// Turns ASCII into UTF-16 bytes. The byte-order mark comes first, then each character is paired
// with a zero byte, placed before the character for big-endian and after it for little-endian. For
// example, "a" big-endian gives FE FF 00 61. This works only for ASCII, where one byte maps to one
// code unit.
std::string utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// Every case overwrites the same file and reads it back. The reader must strip a UTF-8 byte-order
// mark, decode UTF-16 in both byte orders, and treat an empty file as an empty document.
TEST(KubeconfigFile, ReadsEncodingsAndMergesDocuments) {
  constexpr std::string_view k_doc = "current-context: a\ncontexts: [{name: a, context: {}}]\n";
  struct Case {
    std::string name;
    std::string bytes;
    // This is nullopt when the file sets no current-context.
    std::optional<std::string> current;
    std::size_t contexts;
  };
  // In the two-document row, the first document keeps current-context a. Its context a stays and
  // the second document only adds b, so there are 2 contexts, not 3.
  const Case cases[] = {
      {"plain", std::string(k_doc), "a", 1},
      {"utf-8 bom", "\xEF\xBB\xBF" + std::string(k_doc), "a", 1},
      {"utf-16 le", utf16(k_doc, false), "a", 1},
      {"utf-16 be", utf16(k_doc, true), "a", 1},
      {"empty", "", std::nullopt, 0},
      {"two documents, the first wins",
       std::string(k_doc) + "---\ncurrent-context: b\ncontexts: [{name: a}, {name: b}]\n", "a", 2},
  };
  TempTree dir;
  for (const Case& c : cases) {
    write_text(dir.path() / "config", c.bytes);
    const Result<Kubeconfig> doc = read_kubeconfig_file(dir.path() / "config");
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().chain();
    EXPECT_EQ(doc->current_context, c.current) << c.name;
    EXPECT_EQ(doc->contexts.size(), c.contexts) << c.name;
  }
  // A missing file fails with a top-level message that names the path. It is compared exactly
  // through message().
  const Result<Kubeconfig> missing = read_kubeconfig_file(dir.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Failed to read kubeconfig '" + (dir.path() / "absent").string() + "'");
  write_text(dir.path() / "bad", "users: [{name: a, user: {token: [secret-value]}}]\n");
  const Result<Kubeconfig> bad = read_kubeconfig_file(dir.path() / "bad");
  ASSERT_FALSE(bad);
  // Parse errors reached through the file reader still report the position and still hide the
  // secret.
  EXPECT_NE(bad.error().chain().find("at line 1"), std::string::npos);
  EXPECT_EQ(bad.error().chain().find("secret-value"), std::string::npos);
}

// Each row merges two parsed documents. If the merged column starts with "kubeconfigs", it is the
// exact expected error message; otherwise it is the exact YAML written from the result.
TEST(KubeconfigMerge, FollowsTheRules) {
  struct Case {
    std::string_view name;
    std::string_view first;
    std::string_view second;
    std::string_view merged;  // written form, or the error
  };
  // For "first wins", cluster a keeps server s1 and the second document's a is dropped. Cluster b
  // is appended, and kind comes from the second document because the first has none. Kept key x
  // stays 1, and w is added. For "second fills the gaps", user u stays without the second
  // document's token, so entries are taken whole by name, not field by field.
  const Case cases[] = {
      // An empty kind is a kind too.
      {"kind differs", "kind: Config", "kind: ''",
       "kubeconfigs with mismatching kind cannot be merged"},
      {"api version differs", "apiVersion: v1", "apiVersion: ''",
       "kubeconfigs with mismatching api version cannot be merged"},
      {"first wins, taken names dropped",
       "current-context: a\nclusters: [{name: a, cluster: {server: s1}}]\nx: 1",
       "current-context: b\nkind: Config\nclusters: [{name: b}, {name: a, cluster: {server: "
       "s2}}]\nx: 2\nw: 3",
       "clusters:\n- name: a\n  cluster:\n    server: s1\n- name: b\ncurrent-context: a\nkind: "
       "Config\nx: 1\nw: 3\n"},
      {"second fills the gaps", "users: [{name: u}]",
       "current-context: c\nusers: [{name: u, user: {token: t}}, {name: v}]\npreferences: {}",
       "users:\n- name: u\n- name: v\ncurrent-context: c\npreferences: {}\n"},
  };
  for (const Case& c : cases) {
    Kubeconfig first = parse_kubeconfig_yaml(c.first).value();
    Kubeconfig second = parse_kubeconfig_yaml(c.second).value();
    const Result<Kubeconfig> merged = merge_kubeconfigs(std::move(first), std::move(second));
    // The first word of the expected text is what tells an error row from a success row.
    if (c.merged.starts_with("kubeconfigs")) {
      ASSERT_FALSE(merged) << c.name;
      EXPECT_EQ(merged.error().message(), c.merged);
    } else {
      ASSERT_TRUE(merged) << c.name << ": " << merged.error().chain();
      EXPECT_EQ(write_kubeconfig_yaml(*merged).value(), c.merged) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaly::kube
