// The reader of meta.yaml: each document gives a value or the full error text.

#include <gtest/gtest.h>

#include <functional>

#include "commons/context/fixtures.h"
#include "commons/context/meta.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using testing::instant;
using testing::uuid;

constexpr std::string_view k_head = "status: in_progress\nmodified_at: 2026-12-13T10:00:00Z\n";

// Joins the head and the rest into one document string.
std::string with_head(std::string_view rest) { return std::string(k_head) + std::string(rest); }

// An empty error means the document must read; a non-empty one means it must fail with exactly
// that chain. check may be left empty when success alone is the point.
struct Case {
  std::string document;
  // Either a check of the value read, or the full error text.
  std::function<void(const Meta&)> check;
  std::string error;
};

// Fails the test when the outcome kind differs from the one the case expects. It then compares
// either the error chain or, through check, the value read. The trace prints the document on any
// failure.
void run(const Case& c) {
  SCOPED_TRACE(c.document);
  auto meta = meta_from_yaml(c.document);
  if (!c.error.empty()) {
    ASSERT_FALSE(meta);
    // A leading "…" marks the end of the text only.
    if (c.error.starts_with("…")) {
      EXPECT_TRUE(meta.error().chain().ends_with(c.error.substr(std::string_view("…").size())))
          << meta.error().chain();
    } else {
      EXPECT_EQ(meta.error().chain(), c.error);
    }
    return;
  }
  // A case with no error must read, and the chain is printed if it does not.
  ASSERT_TRUE(meta) << meta.error().chain();
  if (c.check) c.check(*meta);
}

// Captures the expected State by value, so the returned checker stays valid after the caller's
// local variable goes out of scope.
auto data_is(State expected) {
  return [expected](const Meta& meta) { EXPECT_EQ(meta.data, expected); };
}

// Status must be a lowercase variant name, plain, quoted or tagged with its own name. A missing
// key and a duplicate key both fail. modified_at accepts any offset, a lower-case t and z, a space
// separator and a UTC suffix. It keeps at most nine fraction digits, so .123456789987 reads as
// 123456789 ns.
TEST(MetaReaderTest, StatusAndInstant) {
  // Errors about a bad value carry the key path and the value's position. "status: " is 8
  // characters, so column 9 is the first character of the value. A missing field has no position.
  const Case cases[] = {
      {"modified_at: 2026-12-13T10:00:00Z\n", {}, "missing field `status`"},
      {"data: {}\n", {}, "missing field `status`"},
      {"status: failed\n", {}, "missing field `modified_at`"},
      {"status: Completed\nmodified_at: 2026-12-13T10:00:00Z\n",
       {},
       "status: unknown variant `Completed`, expected one of `in_progress`, `completed`, `failed` "
       "at line 1 column 9"},
      {"status: paused\nmodified_at: 2026-12-13T10:00:00Z\n",
       {},
       "status: unknown variant `paused`, expected one of `in_progress`, `completed`, `failed` "
       "at line 1 column 9"},
      {"status: !completed\nmodified_at: 2026-12-13T10:00:00Z\n",
       [](const Meta& m) { EXPECT_EQ(m.status, RunStatus::Completed); }, ""},
      {"status: 'failed'\nmodified_at: 2026-12-13T10:00:00Z\n",
       [](const Meta& m) { EXPECT_EQ(m.status, RunStatus::Failed); }, ""},
      {"status: failed\nstatus: failed\nmodified_at: 2026-12-13T10:00:00Z\n",
       {},
       "duplicate field `status`"},
      {"status: failed\nmodified_at: 2026-12-13T12:00:00+02:00\n",
       [](const Meta& m) { EXPECT_EQ(m.modified_at, instant()); }, ""},
      {"status: failed\nmodified_at: 2026-12-13t10:00:00z\n",
       [](const Meta& m) { EXPECT_EQ(m.modified_at, instant()); }, ""},
      {"status: failed\nmodified_at: 2026-12-13 10:00:00UTC\n",
       [](const Meta& m) { EXPECT_EQ(m.modified_at, instant()); }, ""},
      {"status: failed\nmodified_at: 2026-12-13T10:00:00.123456789987Z\n",
       [](const Meta& m) { EXPECT_EQ(m.modified_at, instant(123456789ns)); }, ""},
      {"status: failed\nmodified_at:\n",
       {},
       "modified_at: premature end of input at line 2 column 13"},
      {"status: failed\nmodified_at: 2026-13-01T00:00:00Z\n",
       {},
       "modified_at: input is out of range at line 2 column 14"},
      {"status: failed\nmodified_at: yesterday\n",
       {},
       "modified_at: input contains invalid characters at line 2 column 14"},
      {"status: failed\nmodified_at: 2026-12-13T10:00:00Zx\n",
       {},
       "modified_at: trailing input at line 2 column 14"},
      {"status: failed\nmodified_at: {a: 1}\n",
       {},
       "modified_at: invalid type: map, expected an RFC 3339 formatted date and time string at "
       "line 2 column 14"},
  };
  for (const Case& c : cases) run(c);
}

// An empty data value reads as a default State, but an explicit ~ is refused, so the two forms
// differ here. Inside data, an empty value, ~ or NULL leaves a field absent, while
// installed_modules and completed_steps_hashes refuse ~ and accept an empty value. vm_config
// counts are u64, so -1 and 1.5 fail.
TEST(MetaReaderTest, DataAndItsOptionalKeys) {
  // Expected states built once: vm_config present with its default values, vms present but empty,
  // and two modules.
  State with_vm_defaults;
  with_vm_defaults.vm_config = config::VMConfig{};
  State with_empty_vms;
  with_empty_vms.vms.emplace();
  // The matching case lists three entries but expects two. The urn:uuid form names the same UUID
  // as the upper-case one, so it is not kept twice. Upper-case, braced and urn forms all read as
  // the same value.
  State with_modules;
  with_modules.installed_modules = {uuid("0badcafe-0000-4000-8000-000000000001"),
                                    uuid("c0ffee00-0000-4000-8000-000000000002")};
  // Unknown keys such as extra, other and colour are skipped at every level, so the fourth case
  // reads as only a vm_config with defaults.
  const Case cases[] = {
      {with_head("data: ~\n"),
       {},
       "data: invalid type: unit value, expected struct State at line 3 column 7"},
      {with_head("data:\n"), data_is(State{}), ""},
      {with_head("data: []\n"),
       {},
       "data: invalid type: sequence, expected struct State at line 3 column 7"},
      {with_head("extra: {x: [1]}\ndata:\n  other: 1\n  vm_config:\n    colour: red\n"),
       data_is(with_vm_defaults), ""},
      {with_head("data:\n  vms:\n  kube_api_address: ~\n  rke2_cloud_init_enabled: NULL\n"),
       data_is(State{}), ""},
      {with_head("data:\n  vms: []\n"), data_is(with_empty_vms), ""},
      {with_head("data:\n  kube_api_address: 123\n"),
       [](const Meta& m) { EXPECT_EQ(m.data.kube_api_address, "123"); }, ""},
      {with_head("data:\n  rke2_cloud_init_enabled: TRUE\n"),
       [](const Meta& m) { EXPECT_EQ(m.data.rke2_cloud_init_enabled, true); }, ""},
      {with_head("data:\n  rke2_cloud_init_enabled: yes\n"),
       {},
       "data.rke2_cloud_init_enabled: invalid type: string \"yes\", expected a boolean at line 4 "
       "column 28"},
      {with_head("data:\n  installed_modules: ~\n"),
       {},
       "data.installed_modules: invalid type: unit value, expected a sequence at line 4 column 22"},
      {with_head("data:\n  installed_modules: []\n"), data_is(State{}), ""},
      {with_head("data:\n  installed_modules:\n"), data_is(State{}), ""},
      {with_head("data:\n  installed_modules:\n  - 0BADCAFE-0000-4000-8000-000000000001\n"
                 "  - '{c0ffee00-0000-4000-8000-000000000002}'\n"
                 "  - urn:uuid:0badcafe-0000-4000-8000-000000000001\n"),
       data_is(with_modules), ""},
      {with_head("data:\n  installed_modules:\n  - {a: 1}\n"),
       {},
       "data.installed_modules[0]: invalid type: map, expected a formatted UUID string at line 5 "
       "column 5"},
      {with_head("data:\n  vm_config: {}\n"), data_is(with_vm_defaults), ""},
      {with_head("data:\n  vm_config:\n"), data_is(State{}), ""},
      {with_head("data:\n  vm_config:\n    master_count: -1\n"),
       {},
       "…integer `-1`, expected u64 at line 5 column 19"},
      {with_head("data:\n  vm_config:\n    worker_count: 1.5\n"),
       {},
       "data.vm_config.worker_count: invalid type: floating point `1.5`, expected u64 at line 5 "
       "column 19"},
      {with_head("completed_steps_hashes:\n  vm: a\n  vm: b\n  123: c\n"),
       [](const Meta& m) {
         // A duplicate key in this map is not an error, and the later value "b" wins for "vm". The
         // number-shaped key 123 is read as the text "123".
         EXPECT_EQ(m.completed_steps_hashes, (StepHashes{{"123", "c"}, {"vm", "b"}}));
       },
       ""},
      {with_head("completed_steps_hashes:\n"),
       [](const Meta& m) { EXPECT_TRUE(m.completed_steps_hashes.empty()); }, ""},
      {with_head("completed_steps_hashes: ~\n"),
       {},
       "completed_steps_hashes: invalid type: unit value, expected a map at line 3 column 25"},
  };
  for (const Case& c : cases) run(c);
}

std::string with_node(std::string_view node) {
  return with_head(
      "data:\n  credentials:\n    control_plane_nodes:\n    - hostname: h\n      ssh_user: u\n" +
      std::string(node) + "    worker_nodes: []\n");
}

// Checks that the first control-plane node authenticates with a key path equal to expected. The
// ASSERTs stop early on a missing record or on the other variant, so the std::get below cannot
// throw.
std::function<void(const Meta&)> key_path_is(std::string expected) {
  return [expected](const Meta& m) {
    ASSERT_TRUE(m.data.credentials);
    const auto& auth = m.data.credentials->control_plane_nodes.at(0).authentication;
    ASSERT_TRUE(std::holds_alternative<PrivateKeyPath>(auth));
    EXPECT_EQ(std::get<PrivateKeyPath>(auth).path, expected);
  };
}

// The error text for an authentication value that fits no variant; each case appends its position.
constexpr std::string_view k_untagged =
    "data did not match any variant of untagged enum NodeAuthentication";

TEST(MetaReaderTest, NodeCredentials) {
  // The key path of the node that every case addresses; errors about its fields append the field
  // name to it.
  const std::string at = "data.credentials.control_plane_nodes[0]";
  const Case cases[] = {
      {with_node("      ssh_port: 65536\n      authentication: k\n"),
       {},
       at + ".ssh_port: invalid value: integer `65536`, expected u16 at line 8 column 17"},
      {with_node("      ssh_port: -1\n      authentication: k\n"),
       {},
       "…integer `-1`, expected u16 at line 8 column 17"},
      {with_node("      ssh_port: 0\n      authentication: k\n"), key_path_is("k"), ""},
      {with_node("      ssh_port: 65535\n      authentication: k\n"), key_path_is("k"), ""},
      {with_node("      ssh_port:\n      authentication: k\n"),
       {},
       at + ".ssh_port: invalid type: unit value, expected u16 at line 8 column 16"},
      {with_node("      authentication: k\n"),
       {},
       at + ": missing field `ssh_port` at line 6 column 7"},
      {with_node("      ssh_port: 22\n      authentication: 22\n"),
       {},
       at + ".authentication: " + std::string(k_untagged) + " at line 9 column 23"},
      {with_node("      ssh_port: 22\n      authentication: '22'\n"), key_path_is("22"), ""},
      {with_node("      ssh_port: 22\n      authentication: !!str true\n"), key_path_is("true"),
       ""},
      {with_node("      ssh_port: 22\n      authentication: ''\n"), key_path_is(""), ""},
      {with_node("      ssh_port: 22\n      authentication: |\n        /k\n"), key_path_is("/k\n"),
       ""},
      {with_node("      ssh_port: 22\n      authentication:\n"),
       {},
       at + ".authentication: " + std::string(k_untagged) + " at line 9 column 22"},
      {with_node("      ssh_port: 22\n      authentication: null\n"),
       {},
       at + ".authentication: " + std::string(k_untagged) + " at line 9 column 23"},
      {with_node("      ssh_port: 22\n      authentication: .inf\n"),
       {},
       at + ".authentication: " + std::string(k_untagged) + " at line 9 column 23"},
      {with_node("      ssh_port: 22\n      authentication: !x y\n"),
       {},
       at + ".authentication: " + std::string(k_untagged) + " at line 9 column 23"},
      {with_node("      ssh_port: 22\n      authentication: {path: k}\n"),
       {},
       at + ".authentication: " + std::string(k_untagged) + " at line 9 column 23"},
      {with_head("data:\n  credentials:\n    control_plane_nodes: []\n"),
       {},
       "data.credentials: missing field `worker_nodes` at line 5 column 5"},
  };
  for (const Case& c : cases) run(c);
}

// VM roles must be capitalised as Master and Worker. Anchors and aliases are expanded, so an
// aliased VM reads as an equal copy. auth_method must be a YAML tag, not a single-key map. A
// KubeconfigFile without a context reads with the context absent.
TEST(MetaReaderTest, MachinesAndCluster) {
  const Case cases[] = {
      {with_head("data:\n  vms:\n  - name: m\n    ip_address: 1.2.3.4\n    role: master\n"),
       {},
       "data.vms[0].role: unknown variant `master`, expected `Master` or `Worker` at line 7 "
       "column 11"},
      {with_head("data:\n  vms:\n  - &m {name: m, ip_address: 1.2.3.4, role: Master}\n  - *m\n"),
       [](const Meta& m) {
         ASSERT_TRUE(m.data.vms);
         ASSERT_EQ(m.data.vms->size(), 2u);
         // The alias gives a second element equal to the anchored first one.
         EXPECT_EQ(m.data.vms->at(0), m.data.vms->at(1));
       },
       ""},
      {with_head(
           "data:\n  kubernetes_cluster:\n    server_url: s\n    auth_method: !KubeconfigFile\n"
           "      path: p\n"),
       {},
       "data.kubernetes_cluster: missing field `name` at line 5 column 5"},
      {with_head("data:\n  kubernetes_cluster:\n    name: n\n    server_url: s\n"
                 "    auth_method:\n      KubeconfigFile:\n        path: p\n"),
       {},
       "data.kubernetes_cluster.auth_method: invalid type: map, expected a YAML tag starting with "
       "'!' at line 8 column 7"},
      {with_head("data:\n  kubernetes_cluster:\n    name: n\n    server_url: s\n"
                 "    auth_method: !KubeconfigFile\n      path: p\n"),
       [](const Meta& m) {
         ASSERT_TRUE(m.data.kubernetes_cluster);
         const auto& file = std::get<config::KubernetesAuthMethod::KubeconfigFile>(
             m.data.kubernetes_cluster->auth_method.value);
         EXPECT_EQ(file.path, "p");
         EXPECT_FALSE(file.context);
       },
       ""},
  };
  for (const Case& c : cases) run(c);
}

TEST(MetaReaderTest, WholeDocuments) {
  const Case cases[] = {
      {"", {}, "EOF while parsing a value"},
      {"  \n\n", {}, "EOF while parsing a value"},
      {"# only a comment\n", {}, "EOF while parsing a value"},
      {"---\n", {}, "missing field `status` at line 2 column 1"},
      {"~\n", {}, "invalid type: unit value, expected struct Meta"},
      {"- a\n", {}, "invalid type: sequence, expected struct Meta"},
      {with_head("---\nstatus: failed\n"),
       {},
       "deserializing from YAML containing more than one document is not supported"},
      {"status: 'open\n",
       {},
       "…at line 2 column 1, while scanning a quoted scalar at line 1 column 9"},
  };
  for (const Case& c : cases) run(c);
}

// Nesting within the layer's limit is skipped under an unknown key; far deeper input (enough to
// overflow the stack of a recursive reader) ends in a clean error, never a crash.
TEST(MetaReaderTest, DeepNestingNeverRecurses) {
  // Opening brackets followed by the same number of closing ones, that is an empty flow sequence
  // nested depth times.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']') + "\n";
  };
  auto skipped = meta_from_yaml(with_head("unknown: " + nested(100)));
  EXPECT_TRUE(skipped) << skipped.error().chain();
  // Under a string field both depths give the same type error at the first bracket. That bracket
  // is at column 21, just after the 20 characters of "  kube_api_address: ".
  for (const std::size_t depth : {100, 100'000}) {
    auto refused = meta_from_yaml(with_head("data:\n  kube_api_address: " + nested(depth)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              "data.kube_api_address: invalid type: sequence, expected a string at line 4 column "
              "21");
  }
  // The second document never closes its brackets, so the depth limit must report before the
  // missing close would be found; both documents must name that limit.
  for (const std::string& doc : {with_head("unknown: " + nested(100'000)),
                                 with_head("unknown: " + std::string(100'000, '['))}) {
    auto deep = meta_from_yaml(doc);
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().chain().find("recursion limit exceeded"), std::string::npos)
        << deep.error().chain();
  }
}

}  // namespace
}  // namespace tessaly
