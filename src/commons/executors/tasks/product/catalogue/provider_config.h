#pragma once
// Provider configurations of the catalogue's `secret-providers` and `value-providers` maps: the
// Secret a secret provider writes (`SecretSpec`) and the optional CEL mappings that reshape a
// provider's output. Maps are ordered by key in byte order; a repeated key replaces the earlier.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commons/executors/tasks/product/catalogue/chart.h"
#include "platform/yaml/reader.h"

namespace tessaly::catalogue {

enum class SecretType : std::uint8_t { Opaque, Tls, Dockerconfigjson };

// The catalogue word: "opaque", "tls", "dockerconfigjson".
std::string_view secret_type_word(SecretType type);
// The Kubernetes Secret type: "Opaque", "kubernetes.io/tls", "kubernetes.io/dockerconfigjson".
std::string_view kubernetes_secret_type(SecretType type);

struct SecretSpec {
  std::string namespace_name;  // `namespace`
  std::string name;
  SecretType type = SecretType::Opaque;
  std::optional<TextMap> mapping;  // data key to CEL expression
  TextMap annotations;
  TextMap labels;
};

struct SecretProviderConfig {
  SecretSpec secret;
};

struct ValueProviderConfig {
  std::optional<TextMap> mapping;  // target path to CEL expression
};

using SecretProviderMap = std::map<std::string, SecretProviderConfig>;
using ValueProviderMap = std::map<std::string, ValueProviderConfig>;

yaml::Read<SecretProviderMap> read_secret_providers(yaml::Reader& reader, yaml::Node node);
yaml::Read<ValueProviderMap> read_value_providers(yaml::Reader& reader, yaml::Node node);

}  // namespace tessaly::catalogue
