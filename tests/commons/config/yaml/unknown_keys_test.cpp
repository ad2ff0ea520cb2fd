// Keys the configuration does not know: reading ignores them (the configuration is the one read
// without looking for them) and names each with the keys above it, its position and, when a key
// of the same record is close, that key. The shipped examples and written files have none.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commons/config/yaml/config_yaml.h"

namespace tessaly::config {
namespace {

// "path key line:column suggestion" for each unknown key, or the reading error.
std::vector<std::string> unknown_keys_of(std::string_view text) {
  std::vector<yaml::UnknownKey> unknown;
  const Result<Config> config = config_from_yaml_str(text, unknown);
  if (!config) return {config.error().chain()};
  const Result<Config> plain = config_from_yaml_str(text);
  EXPECT_EQ(serialize_config(*config).value(), serialize_config(plain.value()).value()) << text;
  std::vector<std::string> out;
  for (const auto& key : unknown) {
    out.push_back(fmt::format("{} {} {}:{} {}", key.path, key.key, key.mark.line + 1,
                              key.mark.column + 1, key.suggestion));
  }
  return out;
}

constexpr std::string_view k_full_install = R"(settings: {name: n, env: e}
infrastructure:
  type: full_install
  vm_config:
    worker_cont: 2
  provider_credentials:
    provider: openstack
    auth_url: https://identity:5000/v3
    username: u
    pasword: p
    domain_name: d
    tenant_name: t
    network_name: n
    network_uuid: 1b5f2731-4435-4514-8a24-0701e30d1206
    image_uuid: bf7a187b-558a-40db-b958-7d3203036d6b
)";

constexpr std::string_view k_nodes = R"(settings: {name: n, env: e}
infrastructure:
  type: k8s_installation
  kuberenetes_cluster:
    control_plane_nodes: [{hostname: cp}]
    worker_nodes:
      - hostname: w1
        ssh_prot: 2222
)";

// `hostname` meant under `global`, which is left empty.
constexpr std::string_view k_misindented = R"(settings:
  name: n
  env: e
  global:
  hostname: platform.example
  vm_config:
    worker_count: 2
)";

TEST(ConfigUnknownKeys, NamedWithTheirPlace) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string_view name;
    std::string_view yaml;
    Lines expected;
  } cases[] = {
      {"top level",
       "settings: {name: n, env: e}\ninstal_steps: [vm]\n",
       {". instal_steps 2:1 install_steps"}},
      {"nested record",
       "settings: {name: n, env: e, global: {hostnme: h}}\n",
       {"settings.global hostnme 1:38 hostname"}},
      {"tagged variant",
       "settings:\n  name: n\n  env: e\n  kube_config:\n    name: c\n    server_url: s\n"
       "    auth_method: !KubeconfigFile {path: p, paht: q}\n",
       {"settings.kube_config.auth_method paht 7:44 path"}},
      {"sections read in two stages",
       k_full_install,
       {"infrastructure.vm_config worker_cont 5:5 worker_count",
        "infrastructure.provider_credentials pasword 10:5 "}},
      {"list element",
       k_nodes,
       {"infrastructure.kuberenetes_cluster.worker_nodes[0] ssh_prot 8:9 ssh_port"}},
      {"mis-indented block", k_misindented, {"settings hostname 5:3 ", "settings vm_config 6:3 "}},
      // The tag key of a flattened section belongs to it; the rest to the variant's record.
      {"flattened section",
       "settings: {name: n, env: e}\ncert_manager: {type: dns01, provider: cloudflare, "
       "secret_nam: s}\n",
       {"cert_manager secret_nam 2:51 secret_name"}},
      {"alternate key", "settings: {name: n, env: e}\nplatform_core: {smtp_client: {}}\n", {}},
      {"reading error",
       "settings: {name: n, env: e, typo: 1}\ninstall_steps: 1\n",
       {"install_steps: invalid type: integer `1`, expected a sequence at line 2 column 16"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_keys_of(c.yaml), c.expected) << c.name;
  }
}

TEST(ConfigUnknownKeys, NoneInTheExamples) {
  for (const auto& entry : std::filesystem::directory_iterator(TESSALY_SOURCE_DIR "/examples")) {
    if (entry.path().extension() != ".yaml") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(unknown_keys_of(text.str()), std::vector<std::string>()) << entry.path();
  }
}

}  // namespace
}  // namespace tessaly::config
