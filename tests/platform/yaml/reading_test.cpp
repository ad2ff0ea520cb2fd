// Reading errors: exact texts with path and position, through a small configuration-shaped
// record set (fixture.h).

#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace {

// One error_text check: name labels a failure, and expected is the whole error text or ok.
struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

// Uses EXPECT_EQ rather than ASSERT, so every case runs and each failure names its case.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(fixture::error_text(c.text), c.expected) << "case: " << c.name;
  }
}

using fixture::k_settings;

TEST(YamlReading, DocumentAndSyntax) {
  run_cases({
      {"empty text", "", "missing field `settings`"},
      {"only a comment", "# c\n", "missing field `settings` at line 2 column 1"},
      {"only a start marker", "---\n", "missing field `settings` at line 2 column 1"},
      {"null root", "~\n", "invalid type: unit value, expected struct Config"},
      {"sequence root", "- a\n", "invalid type: sequence, expected struct Config"},
      {"syntax error inside an unknown key", "x: ]\n",
       "did not find expected node content at line 1 column 4, while parsing a block node"},
      {"reading error before a later syntax error", "settings: 1\nx: ]\n",
       "settings: invalid type: integer `1`, expected struct Settings at line 1 column 11"},
      {"syntax error after a complete document", k_settings + "x: [\n",
       "did not find expected node content at line 5 column 1, while parsing a flow node"},
      {"reading error on a collection cut by a syntax error", "settings:\n  name: [a\n",
       "settings.name: invalid type: sequence, expected a string at line 2 column 9"},
      {"reading runs into the syntax error", "settings:\n  name: a\n  env: \"b\n",
       "found unexpected end of stream at line 4 column 1, while scanning a quoted scalar at line "
       "3 column 8"},
      {"two documents", k_settings + "---\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"control character", "settings: \x01\n",
       "control characters are not allowed at position 10"},
      {"control character after multi-byte text", "# \xC3\xA9\xC3\xA9\nsettings: \x01\n",
       "control characters are not allowed at position 15"},
      {"syntax error while looking for a second document", k_settings + "...\n]\n",
       "did not find expected <document start> at line 5 column 1"},
      {"unknown anchor", k_settings + "x: *nowhere\n", "unknown anchor at line 4 column 4"},
      {"forward alias", k_settings + "x: *a\ny: &a 1\n", "unknown anchor at line 4 column 4"},
  });
}

// Unknown root keys are skipped without duplicate checks. 'a' twice reads, and so does a '<<' key
// whose mapping would otherwise set settings to 1.
TEST(YamlReading, RecordsAndFields) {
  // An empty settings value reads as an empty record, so the error is its first required field at
  // column 10, just after 'settings:'. Plain scalars such as 123 and true read as texts, but a
  // sequence does not. ~, null, NULL and an empty value all leave an optional section absent. A
  // quoted '' is a string and fails as a record, and !!null forces null, rejecting any text, the
  // empty one included.
  run_cases({
      {"missing name at the settings mapping", "settings:\n  env: b\n",
       "settings: missing field `name` at line 2 column 3"},
      {"empty settings value", "settings:\n", "settings: missing field `name` at line 1 column 10"},
      {"duplicate settings", k_settings + "settings: {}\n", "duplicate field `settings`"},
      {"duplicate nested", "settings:\n  name: a\n  name: b\n  env: c\n",
       "settings: duplicate field `name` at line 2 column 3"},
      {"unknown keys skipped, merge key too", "a: 1\na: [2]\n<<: {settings: 1}\n" + k_settings,
       "ok"},
      {"scalars as texts", "settings:\n  name: 123\n  env: true\n", "ok"},
      {"text from a sequence", "settings:\n  name: [1]\n  env: b\n",
       "settings.name: invalid type: sequence, expected a string at line 2 column 9"},
      {"collection key", "? [a]\n: 1\n" + k_settings,
       "invalid type: sequence, expected field identifier at line 1 column 3"},
      {"path string", k_settings + "  ssh: {user: u, private_key: {}}\n",
       "settings.ssh.private_key: invalid type: map, expected path string at line 4 column 31"},
      {"record given a text", k_settings + "  global: x\n",
       "settings.global: invalid type: string \"x\", expected struct GlobalConfig at line 4 column "
       "11"},
      {"optional section null forms",
       k_settings + "  ssh: ~\n  global: null\n  kube_config:\nproducts: NULL\n", "ok"},
      {"quoted empty products", k_settings + "products: ''\n",
       "products: invalid type: string \"\", expected struct BundleInput at line 4 column 11"},
      {"!!null on other text", k_settings + "products: !!null x\n",
       "products: invalid value: string \"x\", expected null at line 4 column 11"},
      {"!!null on the empty text", k_settings + "products: !!null\n",
       "products: invalid value: string \"\", expected null at line 4 column 11"},
  });
}

// Step names match case exactly: VM at column 21 is the second element, hence install_steps[1]. A
// step may be a local tag with empty or null content, but not a tag with a value, nor a single-key
// mapping.
TEST(YamlReading, StepsAndEnumerations) {
  // The auth method reads only as a tagged mapping. A bare name is a unit variant and ~ is an
  // unknown name. A tag on text is a type error, while a tag on nothing reads as an empty record
  // that lacks path. The global tag !!map does not count as a variant tag.
  run_cases({
      {"unknown step", k_settings + "install_steps: [vm, VM]\n",
       "install_steps[1]: unknown variant `VM`, expected one of `vm`, `k8s`, `kubeconfig`, "
       "`bundle` at line 4 column 21"},
      {"null steps", k_settings + "install_steps: ~\n",
       "install_steps: invalid type: unit value, expected a sequence at line 4 column 16"},
      {"tagged steps", k_settings + "install_steps: [!vm , !k8s ~, vm]\n", "ok"},
      {"tagged step with a value", k_settings + "install_steps: [!vm x]\n",
       "install_steps[0]: invalid value: string \"x\", expected null at line 4 column 17"},
      {"single-key map step", k_settings + "install_steps:\n  - {vm: ~}\n",
       "install_steps[0]: invalid type: map, expected a YAML tag starting with '!' at line 5 "
       "column 5"},
      {"unit variant for struct variant",
       k_settings +
           "  kube_config:\n    name: c\n    server_url: s\n    auth_method: KubeconfigFile\n",
       "settings.kube_config.auth_method: invalid type: unit variant, expected struct variant at "
       "line 7 column 18"},
      {"unknown auth variant",
       k_settings + "  kube_config: {name: c, server_url: s, auth_method: ~}\n",
       "settings.kube_config.auth_method: unknown variant `~`, expected `KubeconfigFile` or "
       "`ServiceAccountToken` at line 4 column 54"},
      {"tagged auth on a text",
       k_settings + "  kube_config: {name: c, server_url: s, auth_method: !KubeconfigFile x}\n",
       "settings.kube_config.auth_method: invalid type: string \"x\", expected struct variant "
       "KubernetesAuthMethod::KubeconfigFile at line 4 column 54"},
      {"tagged auth on nothing",
       k_settings + "  kube_config: {name: c, server_url: s, auth_method: !KubeconfigFile }\n",
       "settings.kube_config.auth_method: missing field `path` at line 4 column 54"},
      {"global tag is no tag",
       k_settings + "  kube_config: {name: c, server_url: s, auth_method: !!map {path: p}}\n",
       "settings.kube_config.auth_method: invalid type: map, expected a YAML tag starting with '!' "
       "at line 4 column 54"},
      {"tagged auth reads",
       k_settings +
           "  kube_config: {name: c, server_url: s, auth_method: !KubeconfigFile {path: p}}\n",
       "ok"},
  });
}

// Inside buffered content, plain scalars keep their resolved type. So 123 stays an integer and
// fails as the email, unlike name: 123 under settings. The count errors carry no field path, while
// the local-tag error keeps infrastructure.vm_config.
TEST(YamlReading, TaggedSectionsThroughTheBuffer) {
  const std::string full = k_settings + "infrastructure:\n  type: full_install\n";
  // Integer keys and sequence elements select fields by position. {0: 1, 1: 2, 7: x} fills both
  // counts and ignores 7, and provider: 0 selects OpenStack. A one-element sequence fails naming
  // three elements and a four-element one fails as surplus. With a single provider name, index 1
  // is out of range. In the flattened cert manager, an integer key is plain text, so 0: x is
  // unknown and email is missing. The tag key may come last, and a tag on the mapping is ignored.
  run_cases({
      {"plain scalars are no texts in a buffer",
       k_settings + "cert_manager: {type: http01, email: 123}\n",
       "cert_manager: invalid type: integer `123`, expected a string at line 4 column 37"},
      {"quoted number for a count", full + "  vm_config: {master_count: '1', worker_count: 1}\n",
       "invalid type: string \"1\", expected usize at line 6 column 29"},
      {"negative count", full + "  vm_config: {master_count: -1, worker_count: 1}\n",
       "invalid value: integer `-1`, expected usize at line 6 column 29"},
      {"null for a defaulted key",
       full + "  vm_config: {master_count: 1, worker_count: 1, flavor: ~}\n",
       "invalid type: unit value, expected a string at line 6 column 57"},
      {"stage-2 error after a leading comment", "# c\n" + full,
       "missing field `vm_config` at line 6 column 3"},
      {"missing tag", k_settings + "infrastructure: {}\n",
       "infrastructure: missing field `type` at line 4 column 17"},
      {"duplicate tag", k_settings + "infrastructure: {type: full_install, type: b}\n",
       "infrastructure: duplicate field `type` at line 4 column 17"},
      {"type read directly as text", k_settings + "infrastructure: {type: 0}\n",
       "infrastructure.type: unknown variant `0`, expected `full_install` or `k8s_installation` "
       "at line 4 column 24"},
      {"tag on the section", k_settings + "infrastructure: !x {type: full_install}\n",
       "infrastructure: invalid type: enum, expected internally tagged enum Infrastructure at "
       "line 4 column 17"},
      {"local tag inside the buffer", full + "  vm_config: !x {}\n",
       "infrastructure.vm_config: untagged and internally tagged enums do not support enum input "
       "at line 6 column 14"},
      {"positional record, short", full + "  vm_config: [1]\n",
       "invalid length 1, expected struct VMConfig with 3 elements at line 6 column 14"},
      {"positional record, surplus", full + "  vm_config: [1, 2, x, y]\n",
       "invalid length 4, expected 3 elements in sequence at line 6 column 14"},
      {"integer key is the field index",
       full + "  vm_config: {0: 1, 1: 2, 7: x}\n  provider_credentials: {provider: 0, auth_url: "
              "a, username: u}\n",
       "ok"},
      {"boolean key", full + "  vm_config: {true: 1}\n",
       "invalid type: boolean `true`, expected field identifier at line 6 column 15"},
      {"variant index out of range",
       full + "  vm_config: [1, 2]\n  provider_credentials: {provider: 1}\n",
       "invalid value: integer `1`, expected variant index 0 <= i < 1 at line 7 column 36"},
      {"unknown provider", full + "  vm_config: [1, 2]\n  provider_credentials: {provider: aws}\n",
       "unknown variant `aws`, expected one of `OpenStack`, `openstack`, `virtuozzo` at line 7 "
       "column 36"},
      {"flattened: integer key is a text", k_settings + "cert_manager:\n  type: http01\n  0: x\n",
       "cert_manager: missing field `email` at line 5 column 3"},
      {"flattened: tag on the mapping ignored",
       k_settings + "cert_manager: !x {type: http01, email: e}\n", "ok"},
      {"flattened: tag last", k_settings + "cert_manager: {email: e, type: http01}\n", "ok"},
      {"flattened: duplicate tag", k_settings + "cert_manager: {type: http01, type: manual}\n",
       "cert_manager: duplicate field `type` at line 4 column 15"},
      {"flattened: no mapping", k_settings + "cert_manager: [a]\n",
       "cert_manager: invalid type: sequence, expected struct CertManagerInput at line 4 column "
       "15"},
      {"nested enum: single-key map",
       k_settings + "cert_manager: {type: dns01, provider: {cloudflare: {}}, credentials: {a: b}, "
                    "resolver: {}}\n",
       "ok"},
      {"nested enum: two keys",
       k_settings + "cert_manager: {type: dns01, provider: {cloudflare: ~, route53: ~}}\n",
       "cert_manager: invalid value: map, expected map with a single key at line 4 column 39"},
      {"nested enum: a number", k_settings + "cert_manager: {type: dns01, provider: 1}\n",
       "cert_manager: invalid type: integer `1`, expected string or map at line 4 column 39"},
      {"nested null optional record",
       k_settings + "cert_manager: {type: dns01, provider: route53, credentials: {}, resolver: "
                    "{route53: ~}}\n",
       "ok"},
  });
}

// UUIDs read in four textual forms, whose lengths 32, 36, 38 and 45 the error lists; the short
// case has 35 characters. An all-digit UUID inside the buffer is still read as text.
TEST(YamlReading, FreeFormValues) {
  // JSON values refuse local tags and collection keys. They also refuse 99999999999999999999,
  // which is above the largest 64-bit unsigned integer. Free-form YAML keys compare by value: 1
  // and 0x1, or ~ and null, are the same key, while keys with different tags differ. Duplicate
  // errors point at column 18, the opening brace after '  custom_values: '.
  run_cases({
      {"uuid forms",
       k_settings + "products:\n  values: ~\n  bundles_to_install:\n"
                    "  - 6F9619FF-8B86-D011-B42D-00CF4FC964FF\n"
                    "  - 6f9619ff8b86d011b42d00cf4fc964ff\n"
                    "  - '{6f9619ff-8b86-d011-b42d-00cf4fc964ff}'\n"
                    "  - urn:uuid:6f9619ff-8b86-d011-b42d-00cf4fc964ff\n",
       "ok"},
      {"uuid too short",
       k_settings + "products:\n  values: ~\n  bundles_to_install:\n"
                    "  - 6f9619ff-8b86-d011-b42d-00cf4fc964f\n",
       "products.bundles_to_install[0]: UUID parsing failed: invalid length: expected 32, 36, 38 "
       "or 45 characters, found 35 at line 7 column 5"},
      {"uuid from a map", k_settings + "products: {values: ~, bundles_to_install: [{}]}\n",
       "products.bundles_to_install[0]: invalid type: map, expected a formatted UUID string at "
       "line 4 column 44"},
      {"all-digit uuid in a buffer",
       k_settings + "infrastructure:\n  type: full_install\n  vm_config: [1, 2]\n"
                    "  provider_credentials: {provider: virtuozzo, auth_url: a, username: u,\n"
                    "    network_uuid: 12345678123456781234567812345678}\n",
       "ok"},
      {"json local tag", k_settings + "products: {bundles_to_install: [], values: {a: !t 1}}\n",
       "products.values.a: invalid type: enum, expected any valid JSON value at line 4 column "
       "48"},
      {"json collection key", k_settings + "products: {bundles_to_install: [], values: {[a]: 1}}\n",
       "products.values: invalid type: sequence, expected a string key at line 4 column 45"},
      {"json number out of range",
       k_settings + "products: {bundles_to_install: [], values: [99999999999999999999]}\n",
       "products.values[0]: JSON number out of range at line 4 column 45"},
      {"yaml duplicate text key", "settings:\n  name: a\n  env: b\n  custom_values: {a: 1, a: 2}\n",
       "settings.custom_values: duplicate entry with key \"a\" at line 4 column 18"},
      {"yaml duplicate bool key", k_settings + "  custom_values: {true: 1, true: 2}\n",
       "settings.custom_values: duplicate entry with key `true` at line 4 column 18"},
      {"yaml duplicate number key", k_settings + "  custom_values: {1: 1, 0x1: 2}\n",
       "settings.custom_values: duplicate entry with key 1 at line 4 column 18"},
      {"yaml duplicate null key", k_settings + "  custom_values: {~: 1, null: 2}\n",
       "settings.custom_values: duplicate entry with null key at line 4 column 18"},
      {"yaml duplicate composite key", k_settings + "  custom_values: {[a]: 1, [a]: 2}\n",
       "settings.custom_values: duplicate entry in YAML map at line 4 column 18"},
      {"yaml keys differ by tag", k_settings + "  custom_values: {!a x: 1, !b x: 2, x: 3}\n", "ok"},
  });
}

// Mappings past a few entries find their duplicates by hash: the same keys, the same errors.
TEST(YamlReading, DuplicateKeysInLargeMappings) {
  // Forty distinct keys, k0 to k39, that match no key in any case, so adding them changes only the
  // mapping's size.
  std::string filler;
  for (int i = 0; i < 40; ++i) {
    filler += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  }
  // entries is the mapping's content, and a null error means the text reads. The last case shows
  // that '1', 1 and 1.0 are three distinct keys, as are keys that differ only by tag.
  const struct {
    const char* entries;
    const char* error;
  } cases[] = {
      {"a: 1, a: 2", "duplicate entry with key \"a\""},
      {"1: 1, 0x1: 2", "duplicate entry with key 1"},
      {"~: 1, null: 2", "duplicate entry with null key"},
      {"[a]: 1, [a]: 2", "duplicate entry in YAML map"},
      {"!a x: 1, !b x: 2, x: 3, '1': 4, 1: 5, 1.0: 6", nullptr},
  };
  // Each case runs once without and once with the filler and must give the same result. The
  // position stays at column 18, the mapping's opening brace.
  for (const auto& c : cases) {
    for (const std::string& before : {std::string(), filler}) {
      const std::string text = k_settings + "  custom_values: {" + before + c.entries + "}\n";
      const std::string expected =
          c.error == nullptr
              ? "ok"
              : "settings.custom_values: " + std::string(c.error) + " at line 4 column 18";
      EXPECT_EQ(fixture::error_text(text), expected) << text;
    }
  }
}

}  // namespace

namespace {

// A document that reads fully, showing the values chosen. 123 and ~ become the texts "123" and "~"
// in string fields, and an absent install_steps gives all_steps. custom_values keeps input order,
// tags and signed integers.
TEST(YamlReading, ValuesThatRead) {
  // Infrastructure's type may come last, 0x10 reads as 16, and flavor takes its default.
  // provider_credentials [0, a, u] is positional: 0 selects the provider, and the rest fill
  // auth_url and username.
  const auto root = fixture::read_root(
      "settings:\n"
      "  name: 123\n"
      "  env: ~\n"
      "  custom_values: {z: 1, a: !t [x], 1: -2}\n"
      "  kube_config: {name: c, server_url: s, auth_method: !ServiceAccountToken {server_url: u, "
      "token: t}}\n"
      "infrastructure:\n"
      "  vm_config: {master_count: 0x10, worker_count: 2}\n"
      "  provider_credentials: [0, a, u]\n"
      "  type: full_install\n"
      "products: {bundles_to_install: [], values: {b: 1, a: [1.5, .inf]}}\n"
      "cert_manager: {type: 2, provider: route53, credentials: {k: a, k: '2'}, resolver: {}}\n");
  ASSERT_TRUE(root) << "error: " << root.error().text();
  EXPECT_EQ(root->settings.name, "123");
  EXPECT_EQ(root->settings.env, "~");
  EXPECT_EQ(root->install_steps, fixture::all_steps());
  const auto& custom = root->settings.custom_values->as_mapping();
  ASSERT_NE(custom, nullptr);
  ASSERT_EQ(custom->size(), 3U);
  EXPECT_EQ(*(*custom)[0].first.as_text(), "z");
  EXPECT_EQ((*custom)[1].second.as_tagged()->tag, "!t");
  EXPECT_EQ(*(*custom)[2].second.as_signed(), -2);
  EXPECT_EQ(std::get<fixture::ServiceAccountToken>(root->settings.kube_config->auth_method).token,
            "t");
  const auto& full = std::get<fixture::FullInstall>(*root->infrastructure);
  EXPECT_EQ(full.vm_config, (fixture::Vm{16, 2, "m1.large"}));
  EXPECT_EQ(full.provider_credentials, (fixture::OpenStack{"a", "u", std::nullopt}));
  // nlohmann::json keeps object keys sorted and writes .inf as null, hence this text.
  EXPECT_EQ(root->products->values.dump(), R"({"a":[1.5,null],"b":1})");
  // type: 2 selects dns01 by position, and of the two k credentials the later one is kept.
  const auto& dns = std::get<fixture::Dns01>(*root->cert_manager);
  EXPECT_EQ(dns.provider, fixture::Dns01Provider::Route53);
  EXPECT_EQ(dns.credentials, (std::map<std::string, std::string>{{"k", "2"}}));
}

}  // namespace
