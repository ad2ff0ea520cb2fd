#pragma once
// The YAML forms of a configuration: reading a config.yaml text into a Config and writing a
// Config back as text that reads back equal (the two passwords come from the environment).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/config.h"
#include "commons/config/kubernetes_cluster.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/unknown_keys.h"
#include "support/result.h"

namespace tessaly::config {

// Reads a whole configuration. An empty text is an empty document ("missing field `settings`").
// On failure the Error's message is the one reading error with its path and position, or the
// syntax error; no partial Config is returned. Reads INSTALLER_HARBOR_PASSWORD and
// VIRTUOZZO_PASSWORD for the two passwords that files never hold.
Result<Config> config_from_yaml_str(std::string_view text);
// The same, also giving the keys that no record of the configuration knows (a misspelt or
// mis-indented key), in document order; reading ignores them. `unknown` is set on success only.
Result<Config> config_from_yaml_str(std::string_view text, std::vector<yaml::UnknownKey>& unknown);

// The config.yaml text of `config`: every key in its fixed order, absent sections as null, the
// registry and cloud passwords never written. Touches no file. Fails on a path or text that is
// not valid UTF-8 ("path contains invalid UTF-8 characters").
Result<std::string> serialize_config(const Config& config);

// An optional cluster access record: none for the null forms, else the record (its errors placed
// by the record's own read). Shared by the configuration and the run state.
yaml::Read<std::optional<KubernetesCluster>> read_optional_kubernetes_cluster(yaml::Reader& reader,
                                                                              yaml::Node node);

// The same as a field codec for the YAML layer's record tables, which also writes the record
// (none as null; the token as it is):
//   yaml::optional<&State::kubernetes_cluster, config::OptionalKubernetesClusterCodec>("…")
struct OptionalKubernetesClusterCodec {
  static yaml::Read<std::optional<KubernetesCluster>> read(yaml::Reader& reader, yaml::Node node);
  static void write(yaml::Emitter& out, const std::optional<KubernetesCluster>& cluster);
};

}  // namespace tessaly::config
